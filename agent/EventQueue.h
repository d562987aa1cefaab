#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

namespace vaclient {

class Agent;

// Accepted events wait here until the worker thread appends them to the event file in batches;
// the worker also decides when to upload and when to phone home.
class EventQueue {
  public:
    // While the event file cannot be opened (its folder refused, say), the newest events up to this
    // many bytes wait in memory for it; older ones go. Two of the longest input lines fit.
    static constexpr std::size_t kMostUnkeptBytes = 16u << 20;

    explicit EventQueue(Agent& agent);
    ~EventQueue();

    void addDocToQueue(const nlohmann::json& document);
    // Appends a non-empty text; wakes the worker when more than the line limit wait.
    void addToQueue(std::string text);
    // Asks the worker to flush: level 0 or 1 only when the wake-up lock is free, level 2 always.
    void flushToFile(int level);
    std::size_t size() const;

    // Starts the worker with its run flag set.
    void start();
    // Clears the run flag; a level of 1 or 2 is handed to the worker, then waits for its end.
    void stop(int level);
    bool running() const { return worker_.joinable(); }

    // Writes the whole queue to the event file; level 2 then uploads.
    void checkQueue(int level);
    // The worker's timer check; true when it started an upload.
    bool checkIdleUpload();

    // Worker start and last phone-home time, in seconds (see epochTime).
    double tstart = 0;
    double tphone = 0;

  private:
    void bgthread();
    // Appends lines to the event file under its lock, reopening when an upload moved the file.
    void writeQueue();

    Agent& agent_;
    // Drops the oldest lines past kMostUnkeptBytes; mqueue_ held.
    void trimUnkeptLocked();

    mutable std::mutex mqueue_;
    std::deque<std::string> linebuf_;
    std::size_t queuedBytes_ = 0;
    // The last pass could not open the event file (so the queue is bounded); that was told (once a run).
    bool unkept_ = false;
    bool toldUnkept_ = false;
    std::mutex mnotify_;
    std::condition_variable cv_;
    int forceUpload_ = 0;
    std::atomic<bool> bgrun_{false};
    std::thread worker_;
};

}  // namespace vaclient
