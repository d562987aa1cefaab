#pragma once
// What the effect benchmarks share: an application bundle holding the shaders of the source tree
// and one 1920 x 1080 screen.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "platform/core/Bundle.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/X11Presenter.h"

namespace bench {

constexpr double kEffectWidth = 1920;
constexpr double kEffectHeight = 1080;
constexpr std::uint32_t kEffectDisplay = 1;

// Installs the bundle and the screen once, for the life of the program.
inline void installEffectBundle() {
    static bool done = false;
    if (done) return;
    done = true;
    const auto app = std::filesystem::path(runFolder()) / "Velmora Presentation.app";
    std::filesystem::create_directories(app / "Contents/Resources");
    for (const char* name : {"vignette", "magnifier", "laser"})
        for (const char* type : {".vsh", ".fsh"})
            std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/resources/" + name + type,
                                       app / "Contents/Resources" / (std::string(name) + type));
    platform::Bundle::setMain(platform::Bundle::atPath(app.string()));
    const platform::Rect frame{{0, 0}, kEffectWidth, kEffectHeight};
    platform::desktop::setScreens({{kEffectDisplay, frame, frame, 1.0}});
}

// The value at fraction p of the sorted samples (0 for none).
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = std::size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// VmHWM or VmRSS of this process, in MB.
inline double statusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    return 0;
}

// Starts the peak resident memory afresh from the current one.
inline void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The X presenter on VELMORA_BENCH_DISPLAY, with the server's screens; none without it.
inline std::shared_ptr<platform::ui::X11Presenter> showOnDisplay() {
    const char* display = std::getenv("VELMORA_BENCH_DISPLAY");
    if (!display || !*display) return nullptr;
    std::string why;
    auto presenter = platform::ui::X11Presenter::connect(display, &why);
    if (!presenter) return nullptr;
    platform::ui::setPresenter(presenter);
    return presenter;
}

}  // namespace bench
