#include "agent/AgentMain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "agent/Agent.h"
#include "agent/DebugLog.h"
#include "agent/EventQueue.h"
#include "agent/Events.h"
#include "agent/LineInput.h"
#include "agent/OSXData.h"
#include "agent/Registry.h"
#include "agent/TimeText.h"
#include "agent/Transfer.h"
#include "agent/Upload.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/TerminationSignals.h"

namespace vaclient {

using nlohmann::json;

namespace {

std::string currentUserName() {
    if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* u = std::getenv("USER")) return u;
    return {};
}

template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        dbg::debugstreamline("%s failed: %s", what, e.what());
    }
}

}  // namespace

void startupBeforeCommandLine(Agent& agent) {
    MigrateSettings(platform::hostPath(kLegacyRegistry));
    agent.filename = GetHomeDir() + "vaevents.json";
    agent.userName = currentUserName();
    agent.hashuser = md5short(agent.userName);
    guarded("system data", [&] {
        json doc = agent.upload().CollectSystemData();
        agent.upload().addParameterData(doc);
    });
    guarded("last upload", [&] { agent.upload().getLastUpload(); });
}

void startupAfterCommandLine(Agent& agent) {
    guarded("limits", [&] { agent.upload().LoadRegistryParameters(); });
    agent.markForegroundThread();
    auto seed = static_cast<unsigned>(nowMilliseconds() & 0xFFFF);
    std::srand(seed);
    dbg::debugstreamline("seed %u", seed);
    dbg::debugstreamline("random: %d", std::rand() % 10000);
    agent.upload().applyJitter();
    agent.queue().start();
}

int readerLoop(Agent& agent, LineInput& input) {
    using Clock = std::chrono::steady_clock;
    const auto selectWait = agent.config().scaled(std::chrono::milliseconds(20000));
    int idleCount = 0;
    // SIGTERM or Ctrl-C: the events so far are kept, as at the end of the input.
    auto stopped = [] {
        dbg::debugline("termination signal");
        return StopWithoutUpload;
    };
    for (;;) {
        // Looked at before every line too: an input file, or lines already buffered, never wait.
        if (platform::terminationSignalled()) return stopped();
        const auto passStart = Clock::now();
        std::optional<Clock::time_point> lineRead;
        bool haveInput = true;
        if (input.waits()) {
            dbg::debugline("call select");
            LineInput::Wait w = input.wait(selectWait);
            dbg::debugstreamline("select returns %ul", w == LineInput::Wait::TimedOut ? 0u : 1u);
            if (w == LineInput::Wait::Stopped) return stopped();
            if (w == LineInput::Wait::Error) {
                // A descriptor in error stays in error: waiting on it again would spin.
                dbg::debugline("select input error/eof");
                dbg::debugline("input pipe failure");
                return StopWithoutUpload;
            }
            idleCount = w == LineInput::Wait::TimedOut ? idleCount + 1 : 0;
            dbg::debugstreamline("timeout count %d", idleCount);
            haveInput = w == LineInput::Wait::Ready;
        }
        if (haveInput) {
            dbg::debugline("getline now");
            std::string line;
            LineInput::Read r = input.getline(line);
            lineRead = Clock::now();
            if (r == LineInput::Read::Line) {
                dbg::rawline("got a line (" + std::to_string(line.size()) + "): '" + loggedLine(line) + "'");
                int result = Continue;
                try {
                    result = ProcessLine(agent, line, -1);
                } catch (const std::exception& e) {
                    dbg::debugstreamline("line failed: %s", e.what());
                }
                if (result != Continue) return result;
            } else if (r == LineInput::Read::Failed) {
                dbg::debugline("input pipe failure");
                return StopWithoutUpload;
            } else {
                dbg::debugline("input pipe eof");
                return StopWithoutUpload;
            }
        } else if (agent.checktimeout) {
            const std::uint64_t timeout = agent.upload().limits().timeoutShutdownSeconds;
            if (timeout >= 20) {
                const std::uint64_t loops = timeout / 20;
                if (static_cast<std::uint64_t>(idleCount) > loops) return kIdleShutdown;
            }
        }
        if (dbg::enabled()) {
            auto now = Clock::now();
            auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
            if (now - passStart > std::chrono::milliseconds(5)) {
                long long processing = lineRead ? ms(now - *lineRead) : static_cast<long long>(nowMilliseconds());
                dbg::debugstreamline("line time: %lld processing: %lld", static_cast<long long>(ms(now - passStart)),
                                     processing);
            }
        }
    }
}

int stopAgent(Agent& agent, int result) {
    dbg::debugline("EXITTING READER");
    agent.queue().stop(result == StopWithoutUpload || result == StopWithUpload ? result : 0);
    dbg::debugline("EXITTING CLIENT");
    return result == kIdleShutdown ? 1 : 0;
}

int vaclientMain(Agent& agent, const std::vector<std::string>& args) {
    startupBeforeCommandLine(agent);

    std::optional<std::string> inputFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-') {
            inputFile = arg;
            continue;
        }
        const std::string name = arg.size() > 2 ? arg.substr(2) : std::string();
        const bool hasValue = i + 1 < args.size();
        if (name == "debugout") {
            if (!hasValue) {
                platform::log(platform::LogLevel::Warning, "vaclient: --debugout needs a file");
                continue;
            }
            const std::string path = args[++i];
            platform::logf(platform::LogLevel::Info, "debug out file: '%s'", path.c_str());
            if (!dbg::open(path)) platform::log(platform::LogLevel::Warning, "failure creating debug out stream");
        } else if (name == "set") {
            if (!hasValue) {
                platform::log(platform::LogLevel::Warning, "vaclient: --set needs a value");
                continue;
            }
            std::string value = args[++i];
            std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
            if (value == "IDLESHUTDOWN") agent.checktimeout = true;
            if (value == "NOIDLESHUTDOWN") agent.checktimeout = false;
        } else if (name == "noupload") {
            agent.noUpload = true;
        } else if (name == "version") {
            std::string id;
            guarded("client id", [&] { id = agent.upload().clientid(); });
            std::printf("schema: %s\ncurl version: %s\nbuild: %d\nclientId: %s\n", kSchemaVersion,
                        httpLibraryVersion().c_str(), build_number, id.c_str());
            std::fflush(stdout);
            return 0;
        } else if (name == "header") {
            json doc = json::object();
            OSXData::GetOSData(doc);
            std::string text = doc.dump(4, ' ', false, json::error_handler_t::replace) + "\n";
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            return 0;
        }
    }

    std::unique_ptr<FdLineInput> input;
    if (inputFile) {
        input = std::make_unique<FdLineInput>(FdLineInput::openFile(*inputFile));
    } else {
        std::setvbuf(stdin, nullptr, _IONBF, 0);
        input = std::make_unique<FdLineInput>(0, true);
        input->setStopDescriptor(platform::terminationSignalDescriptor());
    }

    if (dbg::enabled()) {
        std::string id;
        guarded("client id", [&] { id = agent.upload().clientid(); });
        dbg::debugstreamline("schema: %s", kSchemaVersion);
        dbg::debugstreamline("curl version: %s", httpLibraryVersion().c_str());
        dbg::debugstreamline("build: %d", build_number);
        dbg::debugstreamline("clientId: %s", id.c_str());
    }
    startupAfterCommandLine(agent);
    int result = readerLoop(agent, *input);
    return stopAgent(agent, result);
}

}  // namespace vaclient
