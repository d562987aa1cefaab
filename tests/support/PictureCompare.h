#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/BuildPaths.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DrawingContext.h"

// Picture tests compare a rendered picture with a reference PNG kept in the source tree beside the
// test (tests/<suite>/pictures/<name>.png). The references are made by the code: run the test with
// VELMORA_REMAKE_PICTURES=1 to write them anew, then look at them before committing. A picture that
// differs is written beside the build ("<name>.actual.png" in the working folder) for a look.
namespace picture_compare {

inline std::string referencePath(const std::string& suite, const std::string& name) {
    return build_paths::sourceDir() + "/tests/" + suite + "/pictures/" + name + ".png";
}

// How many pixels of two pictures of one size differ by more than `tolerance` in some channel (-1 for
// pictures of different sizes); *worst is the largest difference.
inline int differingPixels(const platform::ui::Image& a, const platform::ui::Image& b, int tolerance,
                           int* worst = nullptr) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return -1;
    int stray = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
        if (worst) *worst = std::max(*worst, d);
        stray += d > tolerance;
    }
    return stray;
}

// Empty when the picture matches: every channel of every pixel within `tolerance`, except at most
// `strayPixels` pixels. Otherwise what differs.
inline std::string compareWithReference(const platform::ui::Image& picture, const std::string& suite,
                                        const std::string& name, int tolerance, int strayPixels) {
    const std::string path = referencePath(suite, name);
    const char* remake = std::getenv("VELMORA_REMAKE_PICTURES");
    if (remake && *remake && std::string(remake) != "0") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return platform::ui::writePNG(picture, path) ? "" : "cannot write " + path;
    }
    const auto reference = platform::ui::readPNG(path);
    auto keep = [&] { platform::ui::writePNG(picture, name + ".actual.png"); };
    if (!reference) {
        keep();
        return "no reference " + path + " (VELMORA_REMAKE_PICTURES=1 makes it)";
    }
    if (reference->width != picture.width || reference->height != picture.height) {
        keep();
        return "size " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + ", reference " +
               std::to_string(reference->width) + "x" + std::to_string(reference->height);
    }
    int worst = 0;
    const int stray = differingPixels(picture, *reference, tolerance, &worst);
    if (stray <= strayPixels) return "";
    keep();
    return std::to_string(stray) + " pixels differ by more than " + std::to_string(tolerance) + " (worst " +
           std::to_string(worst) + ")";
}

}  // namespace picture_compare
