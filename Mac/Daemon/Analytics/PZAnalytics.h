#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace platform {
class DispatchQueue;
}

inline constexpr const char* applicationNameKey = "application name";
inline constexpr const char* majorVersionKey = "major version";
inline constexpr const char* minorVersionKey = "minor version";
inline constexpr const char* buildVersionKey = "build version";
inline constexpr const char* categoryAnalyticsKey = "evcat";
inline constexpr const char* nameAnalyticsKey = "evname";
inline constexpr const char* dataAnalyticsKey = "evdata";
inline constexpr const char* data2AnalyticsKey = "evdata2";
inline constexpr const char* statusAnalyticsKey = "evstatus";
inline constexpr const char* groupAnalyticsKey = "evgroup";
inline constexpr const char* extraAnalyticsKey = "evextra";

// One usage event as its producer gives it: member name to text.
using PZAnalyticsEvent = std::map<std::string, std::string>;

// The application's end of the pipe to the analytics agent `vaclient`, which ships beside the main
// executable. The agent is started on the first line written and again after it has ended; every
// line goes through one serial queue, so producers never wait on the pipe and lines stay whole and
// in order. Writes never wait for the agent: what its pipe has no room for waits in a bounded
// backlog, and lines beyond it are dropped, so an agent that stops reading holds up neither the
// queue nor the end of the program. The agent's output is read and thrown away so it can never
// block on a full pipe.
// Knows nothing of consent: the analytics controller decides what reaches a bridge.
class PZAnalytics : public std::enable_shared_from_this<PZAnalytics> {
  public:
    using TerminateBlock = std::function<void(const std::shared_ptr<PZAnalytics>&)>;

    // "app" from the running application's display name, the three version parts from
    // "CFBundleVersion" ("0" for each missing part).
    static std::shared_ptr<PZAnalytics> initWithBundleInfo();
    static std::shared_ptr<PZAnalytics> initWithDictionary(const platform::Value::Dictionary& info);
    static std::shared_ptr<PZAnalytics> initWithApplication(std::string application, std::string major,
                                                            std::string minor, std::string build);
    // Lines already queued are written first; then the agent's input closes, which ends it.
    ~PZAnalytics();
    PZAnalytics(const PZAnalytics&) = delete;
    PZAnalytics& operator=(const PZAnalytics&) = delete;

    // Starts the agent unless one runs; nothing happens when the program is not there.
    void launchApp();
    // The agent's debug-log path from the quality-assurance preferences, its folder made.
    static std::optional<std::string> getLogPath();

    void sendAnalyticsString(const std::string& line);
    void pause() { sendAnalyticsString(".PAUSE\n"); }
    void unpause() { sendAnalyticsString(".UNPAUSE\n"); }
    void shutoff() { sendAnalyticsString(".OFF\n"); }
    void closeAnalytics() { sendAnalyticsString(".EOF\n"); }
    // False, and nothing written, without a category or a name.
    bool addEventWithDictionary(const PZAnalyticsEvent& event);

    // Called on the main thread when an agent of this bridge has ended.
    void setOnTerminate(TerminateBlock block);
    const PZAnalyticsEvent& prefixDict() const { return prefix_; }
    bool isAgentRunning() const;
    // Process id of the running agent, or -1.
    int agentProcessIdentifier() const;
    // Blocks until every line queued so far has gone to the pipe or, while the pipe is full, to the
    // backlog (tests, shut-down); never for the agent itself.
    void flush();
    // The program is ending: the agent's input closes and its end is no longer watched; no new
    // agent starts.
    void releaseAgent();
    // releaseAgent(), then waits for the agent: one still running at `deadline` (it stores what it got and ends on its
    // own well before) is sent SIGTERM, and SIGKILL when that has not ended it within `afterTerm`:
    // no agent outlives the application that started it.
    void endAgent(std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds afterTerm = std::chrono::seconds(1));

    // The program the bridges start: "vaclient" in the main executable's folder unless a test
    // names another.
    static std::string agentPath();
    static void setAgentPathForTesting(std::optional<std::string> path);

    // The document line of an event (without the line feed); empty without category or name.
    std::string eventDocument(const PZAnalyticsEvent& event) const;

  private:
    struct Link;
    PZAnalytics(std::string application, std::string major, std::string minor, std::string build);
    // Starts an agent for the link when it has none; under the link's lock.
    static void launchLocked(const std::shared_ptr<Link>& link);
    // Hands the waiting lines to the agent's pipe as far as it takes them now, and comes back
    // later on the queue for the rest; under the link's lock.
    static void writeBacklogLocked(const std::shared_ptr<Link>& link,
                                   const std::weak_ptr<platform::DispatchQueue>& queue);
    // `agent` is the number the link gave the agent that ended.
    void agentEnded(unsigned long long agent);
    // No agent starts for the link any more; its backlog goes to the pipe as far as it takes it.
    static void closeLinkLocked(Link& link);

    PZAnalyticsEvent prefix_;
    std::shared_ptr<platform::DispatchQueue> serialQueue_;
    std::shared_ptr<Link> link_;
    TerminateBlock onTerminate_;
    std::mutex terminateMutex_;
};
