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
// With a feeder, the thread hands the connection more only while less than this waits unsent, and
// the socket holds about as little: the rest waits in the feeder's hands, which chooses what goes
// next (a late answer to one caller need not queue behind everything owed to another). The bus
// daemon reads a few kilobytes of a connection at a time, so this keeps it fed.
inline constexpr std::size_t kBusFedBytes = 16u << 10;

// One bus connection with all its reading and writing on a thread of its own: incoming messages go
// to a handler on that thread, and any thread may queue messages for it to send.
class BusThread {
  public:
    using Handler = std::function<void(DBusMessage*)>;
    // Optional, called on the thread: `next` gives the next message to send (null: none now);
    // `mayRead` says whether to read and handle more calls now.
    struct Feeder {
        std::function<DBusMessage*()> next;
        std::function<bool()> mayRead;
    };

    BusThread() = default;
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;
    ~BusThread() { stop(); }

    // Takes the connection and its socket; false (the connection closed) when the thread's wake-up
    // pipe cannot be made. The connection may still be used directly until `start`.
    bool adopt(DBusConnection* conn, int socket);
    // Serves the adopted connection; `lost` is logged when the bus goes away.
    void start(Handler handler, std::string lost, Feeder feeder = {});

    // Null before `adopt` and after `stop`.
    DBusConnection* connection() const { return conn_; }

    // Takes the message; dropped when there is no connection or it is stopping. The handler's
    // messages go to the connection at once (so that they count as unsent straight away).
    void queue(DBusMessage* m);
    // Makes the thread ask the feeder again.
    void wake();
    // An error answer to `call`, unless the caller wants none.
    void replyError(DBusMessage* call, const char* name, const std::string& text);

    // Sends what is queued, ends the thread and closes the connection.
    void stop();

    // Bytes the connection holds that the bus has not taken yet (0 without a connection).
    std::size_t unsentBytes();
    // The most that was unsent when the thread looked (before each message it handles).
    std::size_t unsentPeak() const { return unsentPeak_; }

  private:
    void run();
    void wakeLocked();
    // Whether the thread may read and handle more: the bus has taken enough of what was sent.
    bool mayTakeMore();
    // Hands the connection what the feeder has, while it has room.
    void feed();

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
    Feeder feeder_;
    std::string lost_;
    std::atomic<std::size_t> unsentPeak_{0};
};

}  // namespace platform
