#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"
#include "platform/core/Bundle.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/gl/GLContext.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DrawingContext.h"
#include "support/BuildPaths.h"

// A virtual clock, a private root, a clean desktop and an application bundle holding the shader
// resources of the source tree.
class PresenterTest : public VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        root_ = std::make_unique<TempRoot>();
        platform::desktop::resetForTesting();
        platform::ui::AnimationContext::resetForTesting();
        const std::filesystem::path resources =
            std::filesystem::path(root_->path()) / "Velmora Presentation.app/Contents/Resources";
        std::filesystem::create_directories(resources);
        for (const char* name : {"vignette", "magnifier", "laser"})
            for (const char* type : {".vsh", ".fsh"})
                std::filesystem::copy_file(build_paths::sourceDir() + "/resources/" + name + type,
                                           resources / (std::string(name) + type));
        platform::Bundle::setMain(platform::Bundle::atPath(resources.parent_path().parent_path().string()));
    }
    void TearDown() override {
        platform::Bundle::setMain(nullptr);
        platform::ui::AnimationContext::resetForTesting();
        platform::desktop::resetForTesting();
        root_.reset();
        VirtualClockTest::TearDown();
    }
    void runFor(double seconds) {
        platform::RunLoop::main()->runFor(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    // Where the frames of a test are written for a person to look at; kept after the run.
    static std::string pictureFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        const auto folder = std::filesystem::path(::testing::TempDir()) / "velmora-effects" / name;
        std::filesystem::create_directories(folder);
        return folder.string();
    }
    std::unique_ptr<TempRoot> root_;
};

inline platform::ui::Image imageFromFrame(const platform::gl::Frame& frame) {
    return {frame.width, frame.height, frame.rgba};
}

// What the audience sees of one channel: a frame pixel drawn with the view's opacity over the screen.
inline int composite(int screen, int frame, int frameAlpha, double viewAlpha) {
    const double a = frameAlpha / 255.0 * viewAlpha;
    return int(frame * a + screen * (1 - a) + 0.5);
}
