#include "Analytics/PZAnalytics.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"

namespace {

constexpr const char* kQualityAssurancePreferences = "~/Library/Preferences/com.vorntest.presentation.setting.qa.plist";

std::optional<std::string>& agentPathOverride() {
    static std::optional<std::string> path;
    return path;
}

std::string executableFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Reads and drops whatever the agent prints until it closes its output. Owns its own descriptor,
// so the process object may go while it reads.
void drainInBackground(int fd) {
    int own = ::dup(fd);
    if (own < 0) return;
    std::thread([own] {
        char buf[4096];
        while (true) {
            ssize_t n = ::read(own, buf, sizeof buf);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        ::close(own);
    }).detach();
}

}  // namespace

// Lines the agent's pipe has no room for wait here, up to this many bytes; beyond it the agent has
// stopped reading and further lines are dropped.
constexpr std::size_t kAgentBacklogLimit = 256 * 1024;
// How often the waiting lines are offered to a full pipe again.
constexpr auto kAgentBacklogRetry = std::chrono::milliseconds(100);

// The running agent, shared by the bridge and its queued writes. Its lock keeps a write and the
// end of the agent from touching the same pipe at once; no write waits for the agent under it.
struct PZAnalytics::Link {
    std::mutex mutex;
    std::shared_ptr<platform::Process> process;
    // Numbers the agents started: a late end report names its agent by it, as a new agent may sit
    // at the address of the one that ended.
    unsigned long long agent = 0;
    unsigned long long started = 0;
    std::weak_ptr<PZAnalytics> bridge;
    bool ended = false;  // the program is ending: no agent starts any more
    std::string backlog;  // lines the pipe has not taken yet, in order
    bool retryScheduled = false;
    platform::LogThrottle dropped;
};

PZAnalytics::PZAnalytics(std::string application, std::string major, std::string minor, std::string build)
    : prefix_{{"app", std::move(application)}, {"major", std::move(major)}, {"minor", std::move(minor)},
              {"build", std::move(build)}},
      serialQueue_(platform::DispatchQueue::createSerial("com.velmora.serialQueue")),
      link_(std::make_shared<Link>()) {}

std::shared_ptr<PZAnalytics> PZAnalytics::initWithApplication(std::string application, std::string major,
                                                              std::string minor, std::string build) {
    std::shared_ptr<PZAnalytics> bridge(
        new PZAnalytics(std::move(application), std::move(major), std::move(minor), std::move(build)));
    bridge->link_->bridge = bridge;
    return bridge;
}

std::shared_ptr<PZAnalytics> PZAnalytics::initWithDictionary(const platform::Value::Dictionary& info) {
    auto text = [&](const char* key) {
        auto it = info.find(key);
        return it == info.end() ? std::string() : (it->second.isString() ? it->second.string() : std::string());
    };
    return initWithApplication(text(applicationNameKey), text(majorVersionKey), text(minorVersionKey),
                               text(buildVersionKey));
}

std::shared_ptr<PZAnalytics> PZAnalytics::initWithBundleInfo() {
    auto& bundle = platform::Bundle::main();
    std::string parts[3] = {"0", "0", "0"};
    const std::string version = bundle.version();
    std::size_t start = 0;
    for (int i = 0; i < 3 && start <= version.size() && !version.empty(); ++i) {
        auto dot = version.find('.', start);
        std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!part.empty()) parts[i] = part;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return initWithApplication(bundle.displayName(), parts[0], parts[1], parts[2]);
}

PZAnalytics::~PZAnalytics() {
    // What producers handed over is written before the agent's input closes.
    if (serialQueue_ && !serialQueue_->isCurrent()) serialQueue_->sync([] {});
    std::shared_ptr<platform::Process> process;
    {
        std::lock_guard lock(link_->mutex);
        closeLinkLocked(*link_);
        process = std::move(link_->process);
    }
    if (process) process->closeStandardInput();
}

std::string PZAnalytics::agentPath() {
    if (agentPathOverride()) return *agentPathOverride();
    return executableFolder() + "/vaclient";
}

void PZAnalytics::setAgentPathForTesting(std::optional<std::string> path) { agentPathOverride() = std::move(path); }

std::optional<std::string> PZAnalytics::getLogPath() {
    auto plist = platform::readPropertyList(platform::hostPath(kQualityAssurancePreferences));
    if (!plist || !plist->isDictionary()) return std::nullopt;
    const auto& d = plist->dictionary();
    auto it = d.find("analyticsLogPath");
    std::string path = it == d.end() ? std::string() : (it->second.isString() ? it->second.string() : std::string());
    if (path.empty()) return path;
    path = platform::hostPath(path);
    if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
        platform::makeDirectories(path.substr(0, slash));
    return path;
}

void PZAnalytics::launchApp() {
    std::lock_guard lock(link_->mutex);
    launchLocked(link_);
}

void PZAnalytics::launchLocked(const std::shared_ptr<Link>& link) {
    if (link->process || link->ended) return;
    const std::string program = agentPath();
    if (::access(program.c_str(), X_OK) != 0) return;
    std::vector<std::string> arguments;
    if (auto log = getLogPath(); log && !log->empty()) arguments = {"--debugout", *log};
    auto process = std::make_shared<platform::Process>(program, std::move(arguments));
    process->setStandardInput(platform::Process::Stream::Pipe);
    process->setStandardOutput(platform::Process::Stream::Pipe);
    std::weak_ptr<Link> weak = link;
    const unsigned long long number = ++link->started;
    process->setTerminationHandler([weak, number](const platform::ProcessTermination&) {
        auto link = weak.lock();
        if (!link) return;
        if (auto bridge = link->bridge.lock()) bridge->agentEnded(number);
    });
    if (!process->launch()) {
        platform::logf(platform::LogLevel::Warning, "analytics agent not started: %s", process->error().c_str());
        return;
    }
    drainInBackground(process->standardOutputDescriptor());
    link->process = std::move(process);
    link->agent = number;
}

void PZAnalytics::agentEnded(unsigned long long agent) {
    TerminateBlock block;
    {
        std::lock_guard lock(terminateMutex_);
        block = onTerminate_;
    }
    if (block) block(shared_from_this());
    std::lock_guard lock(link_->mutex);
    // A write may already have found this agent gone and started the next one.
    if (link_->process && link_->agent == agent) link_->process.reset();
}

void PZAnalytics::setOnTerminate(TerminateBlock block) {
    std::lock_guard lock(terminateMutex_);
    onTerminate_ = std::move(block);
}

bool PZAnalytics::isAgentRunning() const {
    std::lock_guard lock(link_->mutex);
    return link_->process != nullptr;
}

int PZAnalytics::agentProcessIdentifier() const {
    std::lock_guard lock(link_->mutex);
    return link_->process ? link_->process->processIdentifier() : -1;
}

void PZAnalytics::flush() {
    if (!serialQueue_->isCurrent()) serialQueue_->sync([] {});
}

void PZAnalytics::closeLinkLocked(Link& link) {
    link.ended = true;
    // What the pipe takes now is the agent's last; a backlog it has no room for is dropped.
    if (link.process && !link.backlog.empty()) link.process->writeToStandardInputNow(link.backlog);
    link.backlog.clear();
}

void PZAnalytics::releaseAgent() {
    std::lock_guard lock(link_->mutex);
    closeLinkLocked(*link_);
    if (!link_->process) return;
    // Its end would otherwise be reported to a main loop that the program's exit is taking down.
    link_->process->setTerminationHandler(nullptr);
    link_->process->closeStandardInput();
}

void PZAnalytics::endAgent(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds afterTerm) {
    releaseAgent();
    std::shared_ptr<platform::Process> process;
    {
        std::lock_guard lock(link_->mutex);
        process = link_->process;
    }
    if (!process) return;
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!process->waitFor(std::max(left, milliseconds(0)))) {
        platform::logf(platform::LogLevel::Warning, "analytics agent %d has not ended with its input; ending it",
                       static_cast<int>(process->processIdentifier()));
        if (!process->terminate(SIGTERM) || !process->waitFor(afterTerm)) {
            process->terminate(SIGKILL);
            process->waitUntilExit();
        }
    }
    // Its end is no longer reported: the link lets go of it here.
    std::lock_guard lock(link_->mutex);
    if (link_->process == process) link_->process.reset();
}

void PZAnalytics::sendAnalyticsString(const std::string& line) {
    // The agent is started and written to on the serial queue: a producer on the main thread
    // never waits for a launch or for a pipe the agent is slow to read.
    serialQueue_->async([link = link_, queue = std::weak_ptr<platform::DispatchQueue>(serialQueue_), line] {
        std::lock_guard lock(link->mutex);
        if (link->ended) return;
        if (link->backlog.size() + line.size() > kAgentBacklogLimit) {
            link->dropped.log(platform::LogLevel::Warning, "analytics agent is not reading its input; line dropped");
            return;
        }
        link->backlog += line;
        writeBacklogLocked(link, queue);
    });
}

void PZAnalytics::writeBacklogLocked(const std::shared_ptr<Link>& link,
                                     const std::weak_ptr<platform::DispatchQueue>& queue) {
    for (int attempt = 0; attempt < 2 && !link->backlog.empty() && !link->ended; ++attempt) {
        launchLocked(link);
        auto process = link->process;
        if (!process) {  // no agent program: the lines go nowhere
            link->backlog.clear();
            return;
        }
        const long taken = process->writeToStandardInputNow(link->backlog);
        if (taken >= 0) {
            link->backlog.erase(0, static_cast<std::size_t>(taken));
            break;
        }
        // The agent is gone though its end has not been reported yet: start the next one for
        // the lines it did not take rather than lose them.
        link->process.reset();
    }
    if (link->backlog.empty() || link->ended || link->retryScheduled) return;
    auto serial = queue.lock();
    if (!serial) return;
    link->retryScheduled = true;
    serial->asyncAfter(kAgentBacklogRetry, [link, queue] {
        std::lock_guard lock(link->mutex);
        link->retryScheduled = false;
        writeBacklogLocked(link, queue);
    });
}

std::string PZAnalytics::eventDocument(const PZAnalyticsEvent& event) const {
    auto value = [&](const char* key) {
        auto it = event.find(key);
        return it == event.end() ? std::string() : it->second;
    };
    if (value(categoryAnalyticsKey).empty() || value(nameAnalyticsKey).empty()) return {};
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, text] : prefix_) doc[key] = text;
    for (const char* key : {categoryAnalyticsKey, nameAnalyticsKey, dataAnalyticsKey, data2AnalyticsKey,
                            statusAnalyticsKey, groupAnalyticsKey, extraAnalyticsKey})
        doc[key] = value(key);
    // Invalid UTF-8 from a producer is replaced rather than ending the program.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool PZAnalytics::addEventWithDictionary(const PZAnalyticsEvent& event) {
    std::string document = eventDocument(event);
    if (document.empty()) return false;
    sendAnalyticsString(document + "\n");
    return true;
}
