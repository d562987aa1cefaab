// The whole program with a named pipe where the installer's shared options file belongs (in the
// folder every user may write): it starts, runs its scenario and ends, and says what it refused.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/Process.h"
#include "support/BuildPaths.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

TEST(StartFilesE2E, APipeForTheSharedOptionsFileNeitherHoldsNorStopsTheProgram) {
    TempRoot root;
    const std::string options = root.path() + "/Users/Shared/.vornshrd/com.velmora.presenter.plist";
    ASSERT_TRUE(placeHostileFile(options, HostileFile::NamedPipe, 0));
    const std::string scenario = root.path() + "/scenario.json";
    std::ofstream(scenario) << R"({"timeline": []})";

    platform::Process process(build_paths::program("velmora-presentation"), {});
    auto environment = platform::Process::currentEnvironment();
    environment["VELMORA_ROOT"] = root.path();
    environment["VELMORA_SCENARIO"] = scenario;
    environment["VELMORA_VIRTUAL_TIME"] = "1";
    environment["VELMORA_DISPLAY"] = "offscreen";
    process.setEnvironment(environment);
    process.setStandardInput(platform::Process::Stream::Null);
    process.setStandardOutput(platform::Process::Stream::Pipe);
    process.setStandardError(platform::Process::Stream::Pipe);
    ASSERT_TRUE(process.launch()) << process.error();
    std::string output, errors;
    std::thread reader([&] { process.readToEnd(&output, &errors); });
    // Only a guard: the program ends with its scenario.
    auto end = process.waitFor(std::chrono::seconds(300));
    if (!end) {
        process.terminate(SIGKILL);
        process.waitUntilExit();
    }
    reader.join();
    ASSERT_TRUE(end) << "the program did not end\n" << errors;
    EXPECT_EQ(*end, (platform::ProcessTermination{platform::ProcessTermination::Reason::Exit, 0})) << errors;
    EXPECT_NE(errors.find("refusing to open " + options + ": a named pipe"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::is_fifo(options)) << "left as it was";
}
