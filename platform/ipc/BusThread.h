#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;
struct DBusMessage;

namespace platform {

// Bytes of messages that may wait to be sent on one connection (the bus daemon takes them slowly
// while it is busy, or while a peer that our answers go to reads slowly). Beyond it the thread reads
// and handles nothing more until the bus has taken enough, so that another program calling as fast
// as it likes cannot pile answers up in this process.
inline constexpr std::size_t kBusMaxUnsentBytes = 1u << 20;

// One bus connection with all its reading and writing on a thread of its own: incoming messages go
// to a handler on that thread, and any thread may queue messages for it to send.
class BusThread {
  public:
    using Handler = std::function<void(DBusMessage*)>;

    BusThread() = default;
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;
    ~BusThread() { stop(); }

    // Takes the connection and its socket; false (the connection closed) when the thread's wake-up
    // pipe cannot be made. The connection may still be used directly until `start`.
    bool adopt(DBusConnection* conn, int socket);
    // Serves the adopted connection; `lost` is logged when the bus goes away.
    void start(Handler handler, std::string lost);

    // Null before `adopt` and after `stop`.
    DBusConnection* connection() const { return conn_; }

    // Takes the message; dropped when there is no connection or it is stopping. The handler's
    // messages go to the connection at once (so that they count as unsent straight away).
    void queue(DBusMessage* m);
    // Takes the messages, in their order, with one wake of the thread.
    void queueAll(const std::vector<DBusMessage*>& messages);
    // An error answer to `call`, unless the caller wants none.
    void replyError(DBusMessage* call, const char* name, const std::string& text);

    // Sends what is queued, ends the thread and closes the connection.
    void stop();

    // Bytes the connection holds that the bus has not taken yet (0 without a connection).
    std::size_t unsentBytes();
    // Messages other threads queued that the thread has not handed to the connection yet.
    std::size_t queuedCount();
    // The most that was unsent when the thread looked (before each message it handles).
    std::size_t unsentPeak() const { return unsentPeak_; }

  private:
    void run();
    void wakeLocked();
    // Whether the thread may read and handle more: the bus has taken enough of what was sent.
    bool mayTakeMore();

    std::mutex mutex_;
    DBusConnection* conn_ = nullptr;
    int socket_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::vector<DBusMessage*> outgoing_;
    // The thread's: what it sends now; swapped with `outgoing_`, so both keep their room.
    std::vector<DBusMessage*> sending_;
    bool stopping_ = false;
    Handler handler_;
    std::string lost_;
    std::atomic<std::size_t> unsentPeak_{0};
};

}  // namespace platform
