#pragma once
// What the effect benchmarks share: an application bundle holding the shaders of the source tree
// and one 1920 x 1080 screen.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchFolder.h"
#include "platform/core/Bundle.h"
#include "platform/desktop/Desktop.h"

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

}  // namespace bench
