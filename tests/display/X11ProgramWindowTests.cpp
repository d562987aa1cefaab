// A whole program's window on a real X server: the portable installer started with DISPLAY set to
// the suite's Xvfb shows its window there under the name its header shows, with the program's and
// the application's names as its class.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "display/XServerFixture.h"
#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "support/BuildPaths.h"
#include "support/TempRoot.h"

namespace {

class X11ProgramWindowTest : public XServerFixture<> {};

TEST_F(X11ProgramWindowTest, ThePortableInstallersWindowIsNamedAsItsHeaderAndClassedByItsProgram) {
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    XUser person(server_->display());
    // Windows the suite's other tests left on the server are not the program's.
    const auto before = person.stacking();
    const std::set<xcb_window_t> others(before.begin(), before.end());
    TempRoot root;
    platform::Process program(build_paths::program("vorn-presentation-lite-installer"), {});
    auto env = platform::Process::currentEnvironment();
    env.erase("VELMORA_DISPLAY");
    env["DISPLAY"] = server_->display();
    env["VELMORA_ROOT"] = root.path();
    env["VELMORA_VIRTUAL_TIME"] = "1";
    env["VELMORA_LOCALE"] = "en_US";
    env["VORN_UPDATER_HOST"] = "127.0.0.1:9";
    program.setEnvironment(env);
    program.setStandardInput(platform::Process::Stream::Null);
    program.setStandardOutput(platform::Process::Stream::Null);
    program.setStandardError(platform::Process::Stream::Pipe);
    ASSERT_TRUE(program.launch()) << program.error();
    std::string log;
    std::thread reader([&] { program.readToEnd(nullptr, &log); });

    // The program's one window, once it carries both its name and its class.
    xcb_window_t window = 0;
    const bool shown = waitFor([&] {
        for (const auto id : person.stacking())
            if (!others.count(id) && !person.textProperty(id, "WM_NAME").empty() &&
                !person.textProperty(id, "WM_CLASS").empty())
                window = id;
        return window != 0 || !program.isRunning();
    });
    EXPECT_TRUE(shown && window) << "no window of the program on the server";
    if (window) {
        EXPECT_EQ(person.textProperty(window, "WM_NAME"), "Velmora Presentation Lite");
        EXPECT_EQ(person.textProperty(window, "_NET_WM_NAME"), "Velmora Presentation Lite");
        EXPECT_EQ(person.textProperty(window, "WM_CLASS"), std::string("vorn-presentation-lite-installer") +
                                                               '\0' + "VornPresentation Lite Installer" +
                                                               '\0');
    }

    program.terminate();
    const auto end = program.waitFor(std::chrono::seconds(30));
    reader.join();
    EXPECT_TRUE(end) << "the program did not end on its termination signal";
    EXPECT_TRUE(waitFor([&] {
        const auto now = person.stacking();
        return std::find(now.begin(), now.end(), window) == now.end();
    })) << "its window stays on the server";
    if (HasFailure()) ADD_FAILURE() << log;
}

}  // namespace
