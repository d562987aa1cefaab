#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using platform::Process;
using platform::ProcessTermination;
using Reason = ProcessTermination::Reason;

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::RunLoop::main()->resetForTesting(); }
    void TearDown() override { platform::RunLoop::main()->resetForTesting(); }
};

TEST_F(ProcessTest, OutputOfBothStreamsIsReadThroughPipesAndTheExitStatusReported) {
    Process p("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
    p.setStandardOutput(Process::Stream::Pipe);
    p.setStandardError(Process::Stream::Pipe);
    ASSERT_TRUE(p.launch()) << p.error();
    std::string out, err;
    p.readToEnd(&out, &err);
    EXPECT_EQ(out, "out");
    EXPECT_EQ(err, "err");
    EXPECT_EQ(p.waitUntilExit(), (ProcessTermination{Reason::Exit, 3}));
    EXPECT_FALSE(p.isRunning());
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    Process p("/usr/bin/printf", {"%s|", "a b", "'quoted'", "$HOME", "*", "x;rm -rf y", ""});
    p.setStandardOutput(Process::Stream::Pipe);
    ASSERT_TRUE(p.launch()) << p.error();
    std::string out;
    p.readToEnd(&out);
    EXPECT_EQ(out, "a b|'quoted'|$HOME|*|x;rm -rf y||");
    EXPECT_EQ(p.waitUntilExit().status, 0);
}

TEST_F(ProcessTest, AGivenEnvironmentReplacesTheInheritedOne) {
    Process p("/usr/bin/env", {});
    p.setEnvironment({{"ONLY", "this value"}});
    p.setStandardOutput(Process::Stream::Pipe);
    ASSERT_TRUE(p.launch()) << p.error();
    std::string out;
    p.readToEnd(&out);
    EXPECT_EQ(out, "ONLY=this value\n");
    p.waitUntilExit();
}

TEST_F(ProcessTest, StandardInputIsFedThroughAPipe) {
    Process p("/bin/cat", {});
    p.setStandardInput(Process::Stream::Pipe);
    p.setStandardOutput(Process::Stream::Pipe);
    ASSERT_TRUE(p.launch()) << p.error();
    EXPECT_TRUE(p.writeToStandardInput("line one\n"));
    EXPECT_TRUE(p.writeToStandardInput("line two\n"));
    p.closeStandardInput();
    std::string out;
    p.readToEnd(&out);
    EXPECT_EQ(out, "line one\nline two\n");
    EXPECT_EQ(p.waitUntilExit(), (ProcessTermination{Reason::Exit, 0}));
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    Process p("/bin/sh", {"-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"});
    p.setStandardOutput(Process::Stream::Pipe);
    p.setStandardError(Process::Stream::Pipe);
    ASSERT_TRUE(p.launch()) << p.error();
    std::string out, err;
    p.readToEnd(&out, &err);
    EXPECT_EQ(out.size(), 300000u);
    EXPECT_EQ(err.size(), 300000u);
    p.waitUntilExit();
}

TEST_F(ProcessTest, WritingToAChildThatHasGoneFailsWithoutEndingThisProgram) {
    Process p("/bin/true", {});
    p.setStandardInput(Process::Stream::Pipe);
    ASSERT_TRUE(p.launch()) << p.error();
    p.waitUntilExit();
    EXPECT_FALSE(p.writeToStandardInput(std::string(100000, 'x')));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(ProcessTest, WritingWithoutWaitingTakesWhatThePipeHoldsAndNoMore) {
    Process p("/bin/sleep", {"60"});  // never reads its input
    p.setStandardInput(Process::Stream::Pipe);
    ASSERT_TRUE(p.launch()) << p.error();
    const std::string big(1 << 20, 'x');
    const long taken = p.writeToStandardInputNow(big);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<long>(big.size()));
    EXPECT_EQ(p.writeToStandardInputNow(big), 0);  // full: nothing more, and no wait
    // Blocking writes still block: the descriptor is left as it was.
    EXPECT_EQ(::fcntl(p.standardInputDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(p.terminate());
    p.waitUntilExit();
    EXPECT_EQ(p.writeToStandardInputNow("z"), -1);  // the child's end is closed
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(ProcessTest, ProgramsThatCannotBeStartedGiveAClearError) {
    TempRoot root;
    const std::string plainFile = root.path() + "/not-executable";
    std::ofstream(plainFile) << "#!/bin/sh\n";
    ::chmod(plainFile.c_str(), 0644);
    struct Case {
        std::string path;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"/no/such/program", {}, "No such file or directory"},
        {plainFile, {}, "Permission denied"},
        {root.path(), {}, "Permission denied"},
        {"", {}, "no executable"},
        {"/bin/echo", {std::string("a\0b", 3)}, "NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Process p(c.path, c.args);
        bool called = false;
        p.setTerminationHandler([&](const ProcessTermination&) { called = true; });
        EXPECT_FALSE(p.launch());
        EXPECT_NE(p.error().find(c.expected), std::string::npos) << p.error();
        EXPECT_FALSE(p.isRunning());
        EXPECT_EQ(p.processIdentifier(), -1);
        EXPECT_EQ(p.waitUntilExit(), ProcessTermination{});  // answers at once, no hang
        platform::RunLoop::main()->runOnce();
        EXPECT_FALSE(called);
    }
}

TEST_F(ProcessTest, TerminateReportsTheSignalEvenWhenThisProgramIgnoresIt) {
    // The application ignores SIGTERM; its children must still get the default handling.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &old);
    Process p("/bin/sleep", {"60"});
    const bool launched = p.launch();
    sigaction(SIGTERM, &old, nullptr);
    ASSERT_TRUE(launched) << p.error();
    EXPECT_TRUE(p.isRunning());
    EXPECT_TRUE(p.terminate());
    auto ended = p.waitFor(5s);  // a guard only: an ignored signal would leave the child running
    if (!ended) p.terminate(SIGKILL);
    EXPECT_EQ(ended, (ProcessTermination{Reason::UncaughtSignal, SIGTERM}));
    p.waitUntilExit();
    EXPECT_FALSE(p.terminate());
}

TEST_F(ProcessTest, TerminationHandlerRunsOnTheMainRunLoopAlsoWhenTheProcessWasDropped) {
    auto loop = platform::RunLoop::main();
    std::optional<ProcessTermination> seen;
    bool onMain = false;
    {
        Process p("/bin/sh", {"-c", "exit 7"});
        p.setTerminationHandler([&](const ProcessTermination& t) {
            seen = t;
            onMain = platform::RunLoop::isMainThread();
        });
        ASSERT_TRUE(p.launch()) << p.error();
    }
    EXPECT_FALSE(seen);  // never inside launch or another thread's call
    ASSERT_TRUE(loop->runUntil([&] { return seen.has_value(); }));
    EXPECT_EQ(*seen, (ProcessTermination{Reason::Exit, 7}));
    EXPECT_TRUE(onMain);
}

TEST_F(ProcessTest, NullStreamsGiveTheChildAnEmptyInput) {
    Process p("/bin/sh", {"-c", "read line && exit 1; exit 0"});
    p.setStandardInput(Process::Stream::Null);
    p.setStandardOutput(Process::Stream::Null);
    ASSERT_TRUE(p.launch()) << p.error();
    EXPECT_EQ(p.waitUntilExit(), (ProcessTermination{Reason::Exit, 0}));
}
