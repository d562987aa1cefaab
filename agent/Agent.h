#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/AgentConfig.h"

namespace vaclient {

inline constexpr const char* kSchemaVersion = "00000006";
inline constexpr int build_number = 195;

class Upload;
class EventQueue;

// Agent-wide state shared by the reader (main thread) and the worker. One per process in the
// program; tests make one per case over a private root.
class Agent {
  public:
    explicit Agent(AgentConfig config = AgentConfig::fromEnvironment());
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    const AgentConfig& config() const { return config_; }
    Upload& upload() { return *upload_; }
    EventQueue& queue() { return *queue_; }

    // Full path of the event file.
    std::string filename;
    // The short user name and its 24-character hash ("user" of every event).
    std::string userName;
    std::string hashuser;
    // Uploads stay off the network ("noupload").
    std::atomic<bool> noUpload{false};
    // Idle shut-down on or off.
    std::atomic<bool> checktimeout{false};

    // "app" of the last accepted event; read by the worker for request parameters.
    std::string saveapp() const;
    void setSaveapp(std::string app);

    // Where campaign answers go: standard output for the reader, a line-server client otherwise.
    std::function<void(const std::string&)> standardOutput;
    std::function<void(int client, const std::string&)> clientSend;

    // The reader thread, recorded once start-up has finished.
    void markForegroundThread();
    bool onForegroundThread() const;

  private:
    AgentConfig config_;
    mutable std::mutex saveappMutex_;
    std::string saveapp_;
    std::atomic<bool> fgidSet_{false};
    std::thread::id fgid_;
    std::unique_ptr<Upload> upload_;
    std::unique_ptr<EventQueue> queue_;
};

}  // namespace vaclient
