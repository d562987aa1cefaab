#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/RaisedRights.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

using platform::RaisedRights;
using platform::RecordingRaisedRights;
using platform::SystemRaisedRights;

TEST(RaisedRights, CommandLineGoesThroughPkexecOnlyForAnOrdinaryCallerThatHasIt) {
    struct Case {
        bool root;
        std::string pkexec;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {false, "/usr/bin/pkexec", {"/usr/bin/pkexec", "/opt/p", "ja_JP", "anna"}},
        {true, "/usr/bin/pkexec", {"/opt/p", "ja_JP", "anna"}},
        {false, "", {"/opt/p", "ja_JP", "anna"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemRaisedRights::commandLine("/opt/p", {"ja_JP", "anna"}, c.root, c.pkexec), c.expected)
            << "root " << c.root << " pkexec '" << c.pkexec << "'";
}

TEST(RaisedRights, RecordingStandInRecordsAndAnswersTheOutcome) {
    RecordingRaisedRights rights;
    // Every argument arrives as one word, whatever characters it holds.
    const std::string tricky = "en; touch /tmp/never $(id)";
    auto ok =
        rights.runAndWait("/bin/sh", {"-c", "test \"$1\" = 'en; touch /tmp/never $(id)'", "sh", tricky});
    EXPECT_FALSE(ok.failed()) << ok.errorMessage;
    EXPECT_EQ(ok.exitStatus, 0);

    auto exited = rights.runAndWait("/bin/sh", {"-c", "exit 3"});
    EXPECT_TRUE(exited.failed());
    EXPECT_EQ(exited.errorNumber, 3);
    EXPECT_EQ(exited.exitStatus, 3);

    auto missing = rights.runAndWait("/nonexistent/program", {});
    EXPECT_TRUE(missing.failed());
    EXPECT_FALSE(missing.errorMessage.empty());

    rights.setAnswer(RecordingRaisedRights::Answer::Refuse);
    auto refused = rights.runAndWait("/bin/true", {"x"});
    EXPECT_TRUE(refused.failed());
    EXPECT_EQ(refused.exitStatus, -1);

    const auto requests = rights.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].arguments.back(), tricky);
    EXPECT_EQ(requests[3].program, "/bin/true");
    EXPECT_EQ(requests[3].arguments, std::vector<std::string>{"x"});
}

TEST(RaisedRights, SharedFacilityCanBeReplacedAndRestored) {
    auto recording = std::make_shared<RecordingRaisedRights>(RecordingRaisedRights::Answer::Refuse);
    RaisedRights::setSharedForTesting(recording);
    EXPECT_TRUE(RaisedRights::shared().runAndWait("/bin/true", {}).failed());
    EXPECT_EQ(recording->requests().size(), 1u);
    RaisedRights::setSharedForTesting(nullptr);
    EXPECT_NE(dynamic_cast<SystemRaisedRights*>(&RaisedRights::shared()), nullptr);
}

// Code with raised rights reads files in folders others may change: only a plain file of a bounded
// size, never through a link, never waiting on a pipe; refusals are quiet (the caller decides what
// to tell).
TEST(RaisedRights, ReadsOnlyARegularFileOfBoundedSizeAndFollowsNoLink) {
    constexpr std::size_t kLimit = 1024;
    TempRoot root;
    const auto folder = platform::raised::openDirectory(root.path());
    ASSERT_TRUE(folder.valid());
    CapturedLog log;
    for (const auto& k : kHostileFileKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(placeHostileFile(root.path() + "/file", k.kind, kLimit + 1));
        EXPECT_FALSE(platform::raised::readRegularFileAt(folder.get(), "file", kLimit));
    }
    std::filesystem::remove_all(root.path() + "/file");
    std::ofstream(root.path() + "/file") << std::string(kLimit, 'x');
    ASSERT_EQ(::symlink((root.path() + "/file").c_str(), (root.path() + "/link").c_str()), 0);
    EXPECT_FALSE(platform::raised::readRegularFileAt(folder.get(), "link", kLimit));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(platform::raised::readRegularFileAt(folder.get(), "file", kLimit),
              std::vector<std::uint8_t>(kLimit, 'x'));
}
