#include "platform/ipc/BusThread.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Log.h"

namespace platform {

namespace {
// The bus thread running on this thread, if any.
thread_local BusThread* t_busThread = nullptr;
}  // namespace

bool BusThread::adopt(DBusConnection* conn, int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        return false;
    }
    conn_ = conn;
    socket_ = socket;
    stopping_ = false;
    return true;
}

void BusThread::start(Handler handler, std::string lost, Feeder feeder) {
    handler_ = std::move(handler);
    feeder_ = std::move(feeder);
    if (feeder_.next) {
        const int bytes = static_cast<int>(kBusFedBytes);
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    lost_ = std::move(lost);
    thread_ = std::thread([this] { run(); });
}

// Under the lock, so that `stop` cannot close the pipe in between.
void BusThread::wakeLocked() {
    if (wake_[1] < 0) return;
    const char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void BusThread::queue(DBusMessage* m) {
    if (t_busThread == this) {
        dbus_connection_send(conn_, m, nullptr);
        dbus_message_unref(m);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !conn_) {
        dbus_message_unref(m);
        return;
    }
    outgoing_.push_back(m);
    wakeLocked();
}

void BusThread::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    wakeLocked();
}

void BusThread::replyError(DBusMessage* call, const char* name, const std::string& text) {
    if (dbus_message_get_no_reply(call)) return;
    if (DBusMessage* e = dbus_message_new_error(call, name, text.c_str())) queue(e);
}

std::size_t BusThread::unsentBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return conn_ ? static_cast<std::size_t>(dbus_connection_get_outgoing_size(conn_)) : 0;
}

bool BusThread::mayTakeMore() {
    const auto unsent = static_cast<std::size_t>(dbus_connection_get_outgoing_size(conn_));
    if (unsent > unsentPeak_) unsentPeak_ = unsent;
    return unsent < kBusMaxUnsentBytes && (!feeder_.mayRead || feeder_.mayRead());
}

void BusThread::feed() {
    if (!feeder_.next) return;
    for (;;) {
        const auto unsent = static_cast<std::size_t>(dbus_connection_get_outgoing_size(conn_));
        if (unsent > unsentPeak_) unsentPeak_ = unsent;
        if (unsent >= kBusFedBytes) return;
        DBusMessage* m = feeder_.next();
        if (!m) return;
        dbus_connection_send(conn_, m, nullptr);
        dbus_message_unref(m);
    }
}

void BusThread::run() {
    t_busThread = this;
    for (;;) {
        while (mayTakeMore()) {
            DBusMessage* m = dbus_connection_pop_message(conn_);
            if (!m) break;
            handler_(m);
            dbus_message_unref(m);
        }
        feed();
        // While the bus is behind, only a chance to write is waited for; what the bus library reads
        // along with a write stays unhandled (and unanswered) until the bus has caught up.
        const bool taking = mayTakeMore();
        const bool sending = dbus_connection_has_messages_to_send(conn_);
        pollfd fds[2] = {{socket_, static_cast<short>((taking ? POLLIN : 0) | (sending ? POLLOUT : 0)), 0},
                         {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            bool stop;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sending_.swap(outgoing_);
                stop = stopping_;
            }
            for (DBusMessage* m : sending_) {
                dbus_connection_send(conn_, m, nullptr);
                dbus_message_unref(m);
            }
            sending_.clear();
            if (stop) {
                feed();
                dbus_connection_flush(conn_);
                return;
            }
        }
        if (!dbus_connection_read_write(conn_, 0)) {
            log(LogLevel::Warning, lost_);
            break;
        }
    }
}

void BusThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wakeLocked();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (DBusMessage* m : outgoing_) dbus_message_unref(m);
    outgoing_.clear();
    if (conn_) {
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
        conn_ = nullptr;
    }
    for (int& w : wake_)
        if (w >= 0) ::close(w), w = -1;
}

}  // namespace platform
