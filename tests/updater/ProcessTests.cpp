// The process launcher: argument text, application bundles, exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Mac/VornMgrUpdater/Process.h"
#include "support/TempRoot.h"

namespace {

TEST(ProcessLauncher, ArgumentTextIsSplitAtBlanksKeepingQuotedRuns) {
    struct Case {
        std::string text;
        std::vector<std::string> args;
    } cases[] = {
        {"--update --silent --lang en", {"--update", "--silent", "--lang", "en"}},
        {"/prodName \"Vorn Presentation\" /x 1 ", {"/prodName", "Vorn Presentation", "/x", "1"}},
        {"  a   b  ", {"a", "b"}},
        {"--update ", {"--update"}},
        {"\"\" a", {"", "a"}},
        {"\"unterminated quote", {"unterminated quote"}},
        // A quoted run goes on to the next blank after its closing quote.
        {"\"a b\"c d", {"a b\"c", "d"}},
        {"\"a b\"c\" d", {"a b\"c", "d"}},
        {"/x \"two words\"tail /y 1 ", {"/x", "two words\"tail", "/y", "1"}},
        {"x \"", {"x", ""}},
        {"x\"y z", {"x\"y", "z"}},
        {"\ta\t b", {"a", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(demalu::splitArgumentText(c.text), c.args) << c.text;
}

TEST(ProcessLauncher, TrimRemovesTheGivenCharactersAtBothEnds) {
    EXPECT_EQ(demalu::trim(" \tab c\t ", " \t"), "ab c");
    EXPECT_EQ(demalu::trim("xxx", "x"), "");
    EXPECT_EQ(demalu::trim("", " "), "");
}

TEST(ProcessLauncher, ApplicationBundleResolvesToItsProgramMadeExecutable) {
    TempRoot root;
    const std::string macos = root.path() + "/Tool.app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    std::ofstream(macos + "/tool") << "#!/bin/sh\nexit 3\n";
    ::chmod((macos + "/tool").c_str(), 0600);

    demalu::Process p;
    p.setApplicationPath(root.path() + "/Tool.app");
    EXPECT_EQ(p.applicationPath(), macos + "/tool");
    struct stat st {};
    ASSERT_EQ(::stat(p.applicationPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    ASSERT_TRUE(p.createProcess());
    EXPECT_FALSE(p.createProcess());  // one child per object
    EXPECT_FALSE(p.waitForTermination());
    EXPECT_EQ(p.getTerminationStatus(), 3u);
}

TEST(ProcessLauncher, ABundleProgramThatIsALinkIsNotMadeExecutableThroughIt) {
    TempRoot root;
    const std::string macos = root.path() + "/Tool.app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    const std::string elsewhere = root.path() + "/elsewhere";
    std::ofstream(elsewhere) << "data\n";
    ::chmod(elsewhere.c_str(), 0600);
    std::filesystem::create_symlink(elsewhere, macos + "/tool");

    demalu::Process p;
    p.setApplicationPath(root.path() + "/Tool.app");
    EXPECT_EQ(p.applicationPath(), macos + "/tool");
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ProcessLauncher, StatusOfEndedChildren) {
    struct Case {
        std::string script;
        bool success;
        std::uint32_t status;
    } cases[] = {{"exit 0", true, 0}, {"exit 7", false, 7}, {"kill -9 $$", false, 128 + 9}};
    for (const auto& c : cases) {
        demalu::Process p;
        p.setApplicationPath("/bin/sh");
        p.setArguments("-c \"" + c.script + "\"");
        ASSERT_TRUE(p.createProcess());
        EXPECT_EQ(p.waitForTermination(), c.success) << c.script;
        EXPECT_EQ(p.getTerminationStatus(), c.status) << c.script;
    }
}

TEST(ProcessLauncher, NothingStartsWithoutAProgram) {
    demalu::Process p;
    p.setApplicationPath("/no/such/program");
    EXPECT_FALSE(p.createProcess());
    EXPECT_FALSE(p.waitForTermination());
    demalu::Process empty;
    EXPECT_FALSE(empty.createProcess());
}

}  // namespace
