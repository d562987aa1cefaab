#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;
struct DBusMessage;

namespace platform {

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

    // Takes the message; dropped when there is no connection or it is stopping.
    void queue(DBusMessage* m);
    // Takes the messages, in their order, with one wake of the thread.
    void queueAll(const std::vector<DBusMessage*>& messages);
    // An error answer to `call`, unless the caller wants none.
    void replyError(DBusMessage* call, const char* name, const std::string& text);

    // Sends what is queued, ends the thread and closes the connection.
    void stop();

  private:
    void run();
    void wakeLocked();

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
};

}  // namespace platform
