// The standard-input line protocol: event lines, control lines, enrichment and the reader loop.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <thread>

#include "AgentTestSupport.h"
#include "agent/AgentMain.h"
#include "agent/DebugLog.h"
#include "agent/Events.h"
#include "agent/LineInput.h"
#include "agent/TimeText.h"
#include "platform/core/TerminationSignals.h"
#include "support/GccCopyReports.h"

using namespace vaclient;
using agenttest::AgentFixture;
using nlohmann::json;

namespace {

TEST(SplitParts, SplitsAfterEveryClosingBraceBeforeAnOpeningOne) {
    struct Case {
        std::string line;
        std::vector<std::string> parts;
    } cases[] = {
        {R"({"a":1})", {R"({"a":1})"}},
        {R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}},
        {R"({"a":1}{"b":2}{"c":3})", {R"({"a":1})", R"({"b":2})", R"({"c":3})"}},
        {R"({"a":"x}{y"})", {R"({"a":"x})", R"({y"})"}},  // a "}{" inside a text splits too
        {"}{", {"}", "{"}},
        {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitParts(c.line), c.parts) << c.line;
}

TEST(Md5Short, IsBase64OfTheDigestWithAAInPlaceOfPadding) {
    EXPECT_EQ(md5short(""), "1B2M2Y8AsgTpgAmY7PhCfgAA");           // d41d8cd9...
    EXPECT_EQ(md5short("abc"), "kAFQmDzST7DWlj99KOF/cgAA");        // 90015098...
    for (const std::string& name : std::vector<std::string>{"a", "tester", std::string(300, 'x'), std::string("\xff\x00z", 3)}) {
        std::string h = md5short(name);
        EXPECT_EQ(h.size(), 24u);
        EXPECT_EQ(h.substr(22), "AA");
    }
}

class ProtocolTest : public AgentFixture {};

TEST_F(ProtocolTest, TwoObjectsOnOneLineQueueTwoEnrichedEventsAndKeepTheLastApp) {
    EXPECT_EQ(ProcessLine(*agent, R"({"app":"A","evcat":"c","evname":"n"}{"app":"B","evcat":"d","evname":"m"})", -1),
              Continue);
    EXPECT_EQ(agent->saveapp(), "B");
    auto events = flushedEvents();
    auto app = [&](const std::string& a) {
        std::vector<json> out;
        for (auto& e : events)
            if (e.value("app", "") == a) out.push_back(e);
        return out;
    };
    ASSERT_EQ(app("A").size(), 1u);
    ASSERT_EQ(app("B").size(), 1u);
    const json a = app("A")[0];
    EXPECT_EQ(a["client"], agent->upload().clientid());
    EXPECT_EQ(a["user"], "hash");
    EXPECT_EQ(a["extra"], "null");
    EXPECT_EQ(a["upload"], agent->upload().uploadid());
    EXPECT_TRUE(epochTime(a["timestamp"].get<std::string>()).has_value());
    EXPECT_EQ(a["timestamp"].get<std::string>().size(), 26u);
}

TEST_F(ProtocolTest, EventLinesAreCompactWithMembersInByteOrderAndUploadLast) {
    ProcessLine(*agent, R"({"minor":"2","app":"Velmora Presentation","Zeta":"z","evcat":"c","evname":"n"})", -1);
    agent->queue().checkQueue(1);
    std::string text = eventFileText();
    auto ls = agenttest::lines(text);
    std::string line;
    for (auto& l : ls)
        if (l.find("Velmora Presentation") != std::string::npos) line = l;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find(' ', 0), line.find("Velmora Presentation") + 7);  // no blank but the one in the value
    const std::vector<std::string> order = {"\"Zeta\"", "\"app\"", "\"client\"", "\"evcat\"", "\"evname\"",
                                            "\"extra\"", "\"minor\"", "\"timestamp\"", "\"user\"", "\"upload\""};
    std::size_t at = 0;
    for (auto& key : order) {
        auto pos = line.find(key + ":", at);
        ASSERT_NE(pos, std::string::npos) << key;
        at = pos;
    }
    EXPECT_EQ(line.substr(line.size() - 48, 10), "\"upload\":\"");
}

TEST_F(ProtocolTest, ExtraIsKeptAsTextOrReplacedByTheCompactTextOfItsValue) {
    struct Case {
        std::string extraJson;
        std::string expected;
    } cases[] = {
        {"", "null"},
        {R"("free text")", "free text"},
        {R"({"b":[1,2],"a":true})", R"({"a":true,"b":[1,2]})"},
        {"42", "42"},
        {"null", "null"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string app = "app" + std::to_string(n++);
        std::string line = R"({"app":")" + app + "\"" + (c.extraJson.empty() ? "" : ",\"extra\":" + c.extraJson) + "}";
        ProcessLine(*agent, line, -1);
    }
    auto events = flushedEvents();
    n = 0;
    for (const auto& c : cases) {
        std::string app = "app" + std::to_string(n++);
        bool found = false;
        for (auto& e : events)
            if (e.value("app", "") == app) {
                found = true;
                EXPECT_EQ(e["extra"], c.expected) << c.extraJson;
            }
        EXPECT_TRUE(found) << app;
    }
}

TEST_F(ProtocolTest, BadEventDataIsSkippedAndTheRestOfTheLineStillCounts) {
    const std::string bad[] = {
        "not json",
        R"({"evcat":"no app"})",
        R"({"app":42})",
        R"(["app","x"])",
        R"("just a text")",
        std::string("\x00\xff\xfe{\x01}", 6),
        R"({"app":"x")",
        R"({"app":"\ud800"})",
        ".FOO is event data",
    };
    for (const auto& line : bad) EXPECT_EQ(ProcessLine(*agent, line, -1), Continue);
    ProcessLine(*agent, R"(garbage}{"app":"good"})", -1);
    auto events = flushedEvents();
    std::vector<json> apps;
    for (auto& e : events)
        if (e.value("evcat", "") != "registry" && e.value("evcat", "") != "app") apps.push_back(e);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["app"], "good");
    EXPECT_EQ(agent->saveapp(), "good");
}

// Event data nested to `levels` levels, the event object itself counting as the first.
std::string eventNestedTo(int levels) {
    const auto inner = static_cast<std::size_t>(levels - 1);
    return R"({"app":"deep )" + std::to_string(levels) + R"(","extra":)" + std::string(inner, '[') +
           std::string(inner, ']') + "}";
}

TEST_F(ProtocolTest, DeeplyNestedEventDataIsSkippedAndTheReaderGoesOn) {
    auto repeated = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string line;
        bool kept;
    } cases[] = {
        {eventNestedTo(kMaxJsonDepth), true},
        {eventNestedTo(kMaxJsonDepth + 1), false},
        {std::string(2u << 20, '['), false},
        {R"({"app":"deep array","extra":)" + std::string(500000, '[') + std::string(500000, ']') + "}",
         false},
        {R"({"app":"deep object","extra":)" + repeated(R"({"a":)", 300000) + "1" + std::string(300000, '}') +
             "}",
         false},
        // Many objects side by side are no nesting: kept up to the values an event may hold (the
        // event, its text, the list and the objects in it).
        {R"({"app":"wide","extra":[)" + repeated("{},", kMostEventValues - 4) + "{}]}", true},
        {R"({"app":"too wide","extra":[)" + repeated("{},", kMostEventValues - 3) + "{}]}", false},
    };
    ProcessLine(*agent, R"({"app":"before"})", -1);
    for (const auto& c : cases) EXPECT_EQ(ProcessLine(*agent, c.line, -1), Continue);
    ProcessLine(*agent, R"({"app":"after"})", -1);
    std::vector<std::string> apps;
    for (auto& e : flushedEvents())
        if (e.value("evcat", "") != "registry" && e.value("evcat", "") != "app") apps.push_back(e["app"]);
    EXPECT_EQ(apps, (std::vector<std::string>{"before", "deep " + std::to_string(kMaxJsonDepth), "wide", "after"}));
}

TEST_F(ProtocolTest, ControlLines) {
    struct Case {
        std::string line;
        int result;
    } cases[] = {
        {".EOF", StopWithoutUpload},  {".EOF and more", StopWithoutUpload}, {"", Continue},
        {".OFF", StopWithUpload},     {".OFFLINE", StopWithUpload},         {".SET NOTHING", Continue},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessLine(*agent, c.line, -1), c.result) << c.line;
    for (auto& e : flushedEvents()) EXPECT_EQ(e["app"], "vaclient");  // no line became an event
}

TEST_F(ProtocolTest, SetLinesCompareTheKeywordExactly) {
    ProcessLine(*agent, ".SET idleshutdown", -1);
    EXPECT_FALSE(agent->checktimeout);
    ProcessLine(*agent, ".SET IDLESHUTDOWN", -1);
    EXPECT_TRUE(agent->checktimeout);
    ProcessLine(*agent, ".SET NOIDLESHUTDOWN", -1);
    EXPECT_FALSE(agent->checktimeout);
}

TEST_F(ProtocolTest, PauseIsCountedOncePerRunAndUnpauseFlushesWhenNoPauseRemains) {
    // Another run's pause is still counted.
    agent->upload().RegistryValue("PauseCount", true, [](const std::string&) { return "1"; });
    ProcessLine(*agent, ".PAUSE", -1);
    ProcessLine(*agent, ".PAUSE", -1);
    EXPECT_EQ(registry()["PauseCount"], "2");
    EXPECT_TRUE(epochTime(registry()["LastPause"].get<std::string>()).has_value());
    EXPECT_TRUE(agent->upload().IsPaused());

    const std::size_t before = agent->queue().size();
    ProcessLine(*agent, ".UNPAUSE", -1);  // count drops to 1: only logged as unparsable data
    EXPECT_EQ(registry()["PauseCount"], "1");
    EXPECT_EQ(agent->queue().size(), before);
    // No pause of this run any more: nothing changes in the file, the queue is flushed.
    EXPECT_TRUE(agent->upload().Unpause());
    EXPECT_EQ(registry()["PauseCount"], "1");
}

TEST_F(ProtocolTest, UnpauseWithoutPauseChangesNothingInTheFile) {
    agent->upload().clientid();
    const std::string before = registryText();
    ProcessLine(*agent, ".UNPAUSE", -1);
    EXPECT_EQ(registryText(), before);
}

// ---------------------------------------------------------------------------------------------
// Reader loop

class ScriptedInput : public LineInput {
  public:
    struct Step {
        enum Kind { Timeout, Line, End, Fail } kind;
        std::string line;
    };
    explicit ScriptedInput(std::deque<Step> steps) : steps_(std::move(steps)) {}
    bool waits() const override { return true; }
    Wait wait(std::chrono::milliseconds) override {
        ++waitCount;
        if (steps_.empty()) return Wait::TimedOut;
        if (steps_.front().kind == Step::Timeout) {
            steps_.pop_front();
            return Wait::TimedOut;
        }
        return Wait::Ready;
    }
    Read getline(std::string& line) override {
        if (steps_.empty()) return Read::End;
        Step s = steps_.front();
        steps_.pop_front();
        line = s.line;
        if (s.kind == Step::Fail) return Read::Failed;
        if (s.kind == Step::End) return Read::End;
        return Read::Line;
    }
    int waitCount = 0;

  private:
    std::deque<Step> steps_;
};

using S = ScriptedInput::Step;

// One line of 8 MiB costs what its bounded parts cost: the parts after kMostLineParts are skipped,
// none builds more than kMostEventValues values, and the debug log gets the line's start and a
// bounded number of lines (it once got the whole line and two lines per part, half a gigabyte).
TEST_F(ProtocolTest, AHugeLineQueuesAndLogsNoMoreThanItsBounds) {
    auto filled = [](const std::string& piece) {
        std::string out;
        while (out.size() + piece.size() <= FdLineInput::kMaxLine) out += piece;
        return out;
    };
    struct Case {
        std::string line;
        std::size_t queued;
    } cases[] = {
        {filled(R"({"app":"x"})"), kMostLineParts},
        {filled("{}"), 0},
        {"[" + filled("{},") + "{}]", 0},
    };
    const std::string log = root.path() + "/debug.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 12));
        makeAgent();
        agent->upload().clientid();
        agent->queue().checkQueue(1);  // the registry's own events of its creation
        std::filesystem::remove(log);
        ASSERT_TRUE(dbg::open(log));
        ScriptedInput in({{S::Line, c.line}, {S::Line, R"({"app":"next line"})"}, {S::End, ""}});
        EXPECT_EQ(readerLoop(*agent, in), StopWithoutUpload);
        dbg::close();
        EXPECT_EQ(agent->queue().size(), c.queued + 1);
        const std::string told = agenttest::readAll(log);
        EXPECT_LT(told.size(), 256u << 10);
        EXPECT_NE(told.find("got a line (" + std::to_string(c.line.size()) + "): '" +
                            c.line.substr(0, kMostLoggedLineBytes) + "... ("),
                  std::string::npos);
    }
}

// A termination signal is looked at between the parts of a line, not only between lines.
TEST_F(ProtocolTest, ATerminationSignalEndsALineBetweenItsParts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            agent->upload().clientid();
            agent->queue().checkQueue(1);
            platform::routeTerminationSignals();
            ::raise(SIGTERM);
            while (!platform::terminationSignalled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ProcessLine(*agent, R"({"app":"A"}{"app":"B"})", -1);
            std::_Exit(static_cast<int>(agent->queue().size()));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProtocolTest, IdleShutdownComesAfterMoreThanTimeoutOverTwentyEmptyWaits) {
    struct Case {
        std::uint64_t timeout;
        bool on;
        int emptyWaits;
        int result;
    } cases[] = {
        {600, true, 31, kIdleShutdown},       // the default: the 31st empty wait ends it
        {600, true, 30, StopWithoutUpload},   // 30 then end of input
        {20, true, 2, kIdleShutdown},         // short time-out seeded in the registry
        {19, true, 40, StopWithoutUpload},    // below 20 s idle shut-down never happens
        {600, false, 40, StopWithoutUpload},  // off
    };
    for (const auto& c : cases) {
        makeAgent();
        agent->upload().RegistryValue("TimeoutShutdownSeconds", true,
                                      [&](const std::string&) { return std::to_string(c.timeout); });
        agent->upload().LoadRegistryParameters();
        agent->checktimeout = c.on;
        std::deque<S> steps;
        steps.push_back({S::Line, R"({"app":"A"})"});
        for (int i = 0; i < c.emptyWaits; ++i) steps.push_back({S::Timeout, ""});
        steps.push_back({S::End, ""});
        ScriptedInput in(steps);
        EXPECT_EQ(readerLoop(*agent, in), c.result) << c.timeout << " " << c.emptyWaits;
    }
}

TEST_F(ProtocolTest, InputThatArrivesResetsTheIdleCount) {
    agent->checktimeout = true;
    std::deque<S> steps;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 30; ++i) steps.push_back({S::Timeout, ""});
        steps.push_back({S::Line, ""});
    }
    steps.push_back({S::Line, ".EOF"});
    ScriptedInput in(steps);
    EXPECT_EQ(readerLoop(*agent, in), StopWithoutUpload);
}

TEST_F(ProtocolTest, ReaderStopsWithTheLineResultOrAtEndOrFailure) {
    struct Case {
        std::deque<S> steps;
        int result;
    } cases[] = {
        {{{S::Line, ".OFF"}}, StopWithUpload},
        {{{S::Line, ".EOF"}, {S::Line, ".OFF"}}, StopWithoutUpload},
        {{{S::Line, R"({"app":"A"})"}, {S::End, ""}}, StopWithoutUpload},
        {{{S::Fail, ""}}, StopWithoutUpload},
    };
    for (auto& c : cases) {
        ScriptedInput in(c.steps);
        EXPECT_EQ(readerLoop(*agent, in), c.result);
    }
}

TEST_F(ProtocolTest, StopWritesTheQueueAndEndsTheWorker) {
    agent->queue().start();
    ProcessLine(*agent, R"({"app":"kept"})", -1);
    EXPECT_EQ(stopAgent(*agent, StopWithoutUpload), 0);
    EXPECT_FALSE(agent->queue().running());
    EXPECT_NE(eventFileText().find("\"app\":\"kept\""), std::string::npos);
    // After an idle shut-down the worker writes the queue on its own and the status is 1.
    agent->queue().start();
    ProcessLine(*agent, R"({"app":"idle"})", -1);
    EXPECT_EQ(stopAgent(*agent, kIdleShutdown), 1);
    EXPECT_NE(eventFileText().find("\"app\":\"idle\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Lines from a descriptor

struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        closeWrite();
        ::close(fd[0]);
    }
    void write(const std::string& s) { ASSERT_EQ(::write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void closeWrite() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
};

TEST(FdLineInput, BufferedLinesAreReadyWithoutWaitingAndTheLastLineNeedsNoLineFeed) {
    Pipe p;
    FdLineInput in(p.fd[0], true);
    EXPECT_EQ(in.wait(std::chrono::milliseconds(1)), LineInput::Wait::TimedOut);
    p.write("one\ntwo\nthree");
    std::string line;
    EXPECT_EQ(in.wait(std::chrono::milliseconds(1000)), LineInput::Wait::Ready);
    EXPECT_EQ(in.getline(line), LineInput::Read::Line);
    EXPECT_EQ(line, "one");
    // "two" is already buffered: ready at once although the pipe has nothing new.
    EXPECT_EQ(in.wait(std::chrono::milliseconds(1)), LineInput::Wait::Ready);
    EXPECT_EQ(in.getline(line), LineInput::Read::Line);
    EXPECT_EQ(line, "two");
    p.closeWrite();
    EXPECT_EQ(in.wait(std::chrono::milliseconds(1000)), LineInput::Wait::Ready);
    EXPECT_EQ(in.getline(line), LineInput::Read::Line);
    EXPECT_EQ(line, "three");
    EXPECT_EQ(in.getline(line), LineInput::Read::End);
}

VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
TEST(FdLineInput, AHugeLineIsCutAndTheNextLineIsIntact) {
    Pipe p;
    FdLineInput in(p.fd[0], true, 1000);
    std::thread writer([&] {
        p.write(std::string(300000, 'x') + "\nnext\n");
        p.closeWrite();
    });
    std::string line;
    EXPECT_EQ(in.getline(line), LineInput::Read::Line);
    EXPECT_EQ(line, std::string(1000, 'x'));
    EXPECT_EQ(in.getline(line), LineInput::Read::Line);
    EXPECT_EQ(line, "next");
    EXPECT_EQ(in.getline(line), LineInput::Read::End);
    writer.join();
}
VELMORA_GCC_COPY_REPORTS_ON

// Short lines spread over several reads: each comes whole, and the buffer moves no byte more than
// once (taking a line from its front moved all behind it, the square of the buffer per read).
TEST(FdLineInput, ShortLinesOverSeveralReadsComeWholeAndAreMovedAtMostOnce) {
    Pipe p;
    FdLineInput in(p.fd[0], true);
    std::string input;
    for (int i = 0; i < 7000; ++i)
        input += "line " + std::to_string(100000 + i) + "\n";  // 84 KB: two reads at least
    std::thread writer([&] {
        p.write(input);
        p.closeWrite();
    });
    std::string line;
    int i = 0;
    for (; in.getline(line) == LineInput::Read::Line; ++i)
        ASSERT_EQ(line, "line " + std::to_string(100000 + i));
    writer.join();
    EXPECT_EQ(i, 7000);
    EXPECT_LE(in.bytesMoved(), input.size());
}

TEST(FdLineInput, AFileThatCannotBeOpenedFailsTheFirstRead) {
    FdLineInput in = FdLineInput::openFile("/nonexistent/input");
    std::string line;
    EXPECT_FALSE(in.waits());
    EXPECT_EQ(in.getline(line), LineInput::Read::Failed);
}

}  // namespace
