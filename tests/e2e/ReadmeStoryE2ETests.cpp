// The README's sample story, read from the README itself: its command, run on a session bus of its
// own, tells the same story at every run, and that story holds the sample, so the README and the
// program cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Process.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

namespace {

std::vector<std::string> storyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The sample in the README's section on running a scenario: its command line ("$ " and the words
// after it) and the story lines below it, "..." standing for lines left out.
struct ReadmeSample {
    std::vector<std::string> command;
    std::vector<std::string> story;
};

std::optional<ReadmeSample> readmeSample() {
    const auto readme = storyLines(readFileText(build_paths::sourceDir() + "/README.md"));
    ReadmeSample sample;
    bool inSection = false, inBlock = false;
    for (const auto& line : readme) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Running a scenario and reading the story";
        if (!inSection) continue;
        if (line.rfind("```", 0) == 0) {
            if (inBlock) return sample.command.empty() ? std::nullopt : std::optional(sample);
            inBlock = true;
            continue;
        }
        if (!inBlock) continue;
        if (line.rfind("$ ", 0) == 0) {
            std::istringstream words(line.substr(2));
            for (std::string word; words >> word;) sample.command.push_back(word);
        } else {
            sample.story.push_back(line);
        }
    }
    return std::nullopt;
}

// Whether `story` holds the sample: each run of lines between two "..." in one piece and in the
// sample's order; a sample that does not begin (end) with "..." begins (ends) the story.
bool holdsSample(const std::vector<std::string>& story, const std::vector<std::string>& sample) {
    std::vector<std::vector<std::string>> pieces(1);
    for (const auto& line : sample) {
        if (line == "...")
            pieces.emplace_back();
        else
            pieces.back().push_back(line);
    }
    std::size_t at = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const auto& piece = pieces[p];
        if (piece.empty()) continue;
        const bool first = p == 0, last = p + 1 == pieces.size();
        std::optional<std::size_t> found;
        for (std::size_t start = at; start + piece.size() <= story.size() && !found; ++start) {
            if (std::equal(piece.begin(), piece.end(), story.begin() + static_cast<std::ptrdiff_t>(start)))
                found = start;
            if (first) break;  // the story's first lines or none
        }
        if (!found || (last && *found + piece.size() != story.size())) return false;
        at = *found + piece.size();
    }
    return true;
}

// Runs the sample's command (its variables, then the program, found in this build) on a session bus
// and a root of its own; the story it prints.
std::string runReadmeCommand(const std::vector<std::string>& command) {
    PrivateSessionBus bus;
    EXPECT_FALSE(bus.address().empty()) << "no dbus-daemon to start a bus";
    TempRoot root;
    auto environment = platform::Process::currentEnvironment();
    std::string program;
    for (const auto& word : command) {
        const auto equals = word.find('=');
        if (program.empty() && equals != std::string::npos) {
            std::string value = word.substr(equals + 1);
            // Paths in the sample are relative to the source tree, where the README's reader stands.
            if (value.rfind("resources/", 0) == 0) value = build_paths::sourceDir() + "/" + value;
            environment[word.substr(0, equals)] = value;
        } else if (program.empty()) {
            program = build_paths::program(word.substr(word.rfind('/') + 1));
        } else {
            ADD_FAILURE() << "the sample's command has arguments this test does not pass on: " << word;
        }
    }
    environment["VELMORA_ROOT"] = root.path();
    // Whatever display the test runs under, the program's windows stay off-screen.
    environment["VELMORA_DISPLAY"] = "offscreen";
    environment.erase("VELMORA_EVENT_LOG");
    platform::Process process(program, {});
    process.setEnvironment(environment);
    process.setStandardInput(platform::Process::Stream::Null);
    process.setStandardOutput(platform::Process::Stream::Pipe);
    process.setStandardError(platform::Process::Stream::Null);
    if (!process.launch()) {
        ADD_FAILURE() << program << ": " << process.error();
        return {};
    }
    std::string story;
    std::thread reader([&] { process.readToEnd(&story); });
    // A guard only: a busy machine may take long to run the program under the sanitizers.
    const auto end = process.waitFor(std::chrono::minutes(5));
    if (!end) {
        process.terminate(9);
        process.waitUntilExit();
    }
    reader.join();
    EXPECT_EQ(end, (platform::ProcessTermination{platform::ProcessTermination::Reason::Exit, 0})) << story;
    return story;
}

}  // namespace

TEST(ReadmeStoryE2E, TheSampleCommandTellsTheSameStoryTwiceOnABusAndItHoldsTheSample) {
    const auto sample = readmeSample();
    ASSERT_TRUE(sample) << "no sample with a command in the README's section on running a scenario";
    const std::string first = runReadmeCommand(sample->command);
    const std::string second = runReadmeCommand(sample->command);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(holdsSample(storyLines(first), sample->story)) << first;
}
