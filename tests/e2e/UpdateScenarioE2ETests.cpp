// The update scenario through the real program: `velmora-presentation` serves a folder of update
// packages as the simulated world's update server, the real updater tool (beside it in the build
// tree) downloads from it, and the scenario's clicks answer the update window. These runs take the
// real seconds of the tool and the firmware transfer (the program keeps real time for them).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/core/Process.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/TempRoot.h"

namespace update_scenario_e2e {

namespace fs = std::filesystem;

class UpdateScenarioE2E : public ::testing::Test {
  protected:
    // Runs the program on the scenario file; its exit status (-1 when it did not end within a minute).
    int run(const std::string& scenarioFile, std::string& story) {
        platform::Process process(build_paths::program("velmora-presentation"), {});
        auto environment = platform::Process::currentEnvironment();
        environment["VELMORA_ROOT"] = root.path();
        environment["VELMORA_SCENARIO"] = scenarioFile;
        // Asked for, but not taken: the update server's scenario keeps real time.
        environment["VELMORA_VIRTUAL_TIME"] = "1";
        environment["VELMORA_DISPLAY"] = "offscreen";
        environment["TMPDIR"] = temporary();
        process.setEnvironment(environment);
        process.setStandardInput(platform::Process::Stream::Null);
        process.setStandardOutput(platform::Process::Stream::Pipe);
        process.setStandardError(platform::Process::Stream::Null);
        if (!process.launch()) {
            ADD_FAILURE() << process.error();
            return -1;
        }
        std::thread reader([&] { process.readToEnd(&story, nullptr); });
        auto end = process.waitFor(std::chrono::seconds(60));
        if (!end) {
            process.terminate(9);
            process.waitUntilExit();
        }
        reader.join();
        if (!end) return -1;
        return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
    }
    std::string temporary() const {
        const std::string folder = root.path() + "/tmp";
        fs::create_directories(folder);
        return folder;
    }
    static std::string packages() { return build_paths::sourceDir() + "/resources/scenarios/update-packages"; }
    static std::string firmwarePackage() { return "4c2e1_fw/01.05.0021/4c2e1_fw.zip"; }

    // The lines of the story, each found after the one before; the first missing one, or empty.
    static std::string missingInOrder(const std::string& story, const std::vector<std::string>& lines) {
        std::size_t at = 0;
        for (const auto& line : lines) {
            const auto found = story.find(line + "\n", at);
            if (found == std::string::npos) return line;
            at = found + line.size();
        }
        return {};
    }

    TempRoot root;
};

// FNV-1a over the image's data (its 16-byte header is not sent as a block).
std::string imageHash(const std::string& package) {
    platform::Process unzip("/usr/bin/unzip", {"-p", package, "firmware.bin"});
    std::string image;
    unzip.setStandardOutput(platform::Process::Stream::Pipe);
    unzip.setStandardError(platform::Process::Stream::Null);
    if (!unzip.launch()) return "unzip did not start";
    unzip.readToEnd(&image, nullptr);
    unzip.waitUntilExit();
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 16; i < image.size(); ++i) hash = (hash ^ static_cast<unsigned char>(image[i])) * 16777619u;
    char text[80];
    std::snprintf(text, sizeof text, "Its bootloader took %zu blocks, %zu bytes, hash %08x", (image.size() - 16) / 16,
                  image.size() - 16, static_cast<unsigned>(hash));
    return text;
}

TEST_F(UpdateScenarioE2E, TheUpdateScenarioFlashesTheServersFirmwareIntoTheLumenor) {
    std::string story;
    ASSERT_EQ(run(build_paths::sourceDir() + "/resources/scenarios/update.json", story), 0) << story;
    EXPECT_EQ(missingInOrder(story,
                             {"Lumenor connected, battery 80%", "The presenter asks for an update check",
                              "Update window: LUMENOR UPDATE: Click here to change your auto update settings "
                              "[UPDATE NOW] [CLOSE]",
                              "The presenter clicks \"UPDATE NOW\"", "Update window: LUMENOR UPDATING",
                              "Firmware transfer: 100 %", "Update window: LUMENOR UPDATED, with its check mark [CLOSE]",
                              "The presenter clicks \"CLOSE\"", "Update window closed", "Update run over",
                              // Every block of the image and nothing else reached the bootloader, and the
                              // remote came back with the new build.
                              imageHash(packages() + "/" + firmwarePackage()),
                              "The Lumenor runs firmware MPK 1.05 build 0022", "Scenario over: shutting down"}),
              "")
        << story;
    // The progress was told on the way, not only at its end.
    EXPECT_NE(story.find("Firmware transfer: 50 %"), std::string::npos) << story;
    // The run's key, signatures and installed bundles are gone with it.
    for (const auto& entry : fs::directory_iterator(temporary()))
        EXPECT_NE(entry.path().filename().string().rfind("velmora-update-server-", 0), 0u) << entry.path();
}

// A package whose signature is not the server's key's: the tool refuses it, the window says the check
// did not succeed, and the remote keeps its firmware.
TEST_F(UpdateScenarioE2E, ATamperedPackageEndsWithTheErrorAndNothingFlashed) {
    const std::string copy = root.path() + "/packages";
    fs::copy(packages(), copy, fs::copy_options::recursive);
    std::ofstream(copy + "/" + firmwarePackage() + ".sig") << std::string(142, 'a');
    const std::string scenario = root.path() + "/scenario.json";
    std::ofstream(scenario) << R"({"remotes": [{"model": "Lumenor"}], "updatePackages": ")" << copy << R"(",
        "timeline": [{"at": 1500, "action": "checkForUpdates"}, {"at": 1600, "action": "click", "title": "CLOSE"}]})";
    std::string story;
    ASSERT_EQ(run(scenario, story), 0) << story;
    EXPECT_EQ(missingInOrder(story, {"The presenter asks for an update check",
                                     "Update window: SOFTWARE UPDATE: The update check did not succeed. Please try again later. [CLOSE]",
                                     "The presenter clicks \"CLOSE\"", "Update run over",
                                     "The Lumenor runs firmware MPK 1.05 build 0021"}),
              "")
        << story;
    EXPECT_EQ(story.find("bootloader took"), std::string::npos) << story;
    EXPECT_EQ(story.find("UPDATE NOW"), std::string::npos) << story;
}

}  // namespace update_scenario_e2e
