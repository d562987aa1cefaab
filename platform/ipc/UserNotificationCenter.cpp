#include "platform/ipc/UserNotificationCenter.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>

#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/SessionBus.h"

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kNotifyCallTimeoutMs = 2000;

UserNotificationCenter*& testCenter() {
    static UserNotificationCenter* center = nullptr;
    return center;
}

void appendString(DBusMessageIter* it, const std::string& s) {
    const char* c = s.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &c);
}

}  // namespace

// The bus connection and its thread. Work from other threads is queued as jobs that run on it;
// what it hears goes to the main run loop.
struct UserNotificationCenter::Link {
    using Job = std::function<void(DBusConnection*)>;

    DBusConnection* conn = nullptr;
    int fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::mutex mutex;
    std::deque<Job> jobs;
    bool stopping = false;
    // The unique name of the service that answered our banners; signals of anyone else are not its.
    std::string serviceOwner;
    std::function<void(std::uint32_t, const std::string&)> onAction;
    std::function<void(std::uint32_t)> onClosed;

    ~Link() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        poke();
        if (thread.joinable()) thread.join();
        if (conn) {
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
        }
        for (int f : wake)
            if (f >= 0) ::close(f);
    }

    bool open(const std::optional<std::string>& address) {
        std::string why;
        conn = openUserBusConnection(address, &fd, &why);
        if (!conn) {
            logf(LogLevel::Warning, "desktop notifications are not shown: %s", why.c_str());
            return false;
        }
        DBusError error;
        dbus_error_init(&error);
        const std::string rule = std::string("type='signal',interface='") + kInterface + "'";
        dbus_bus_add_match(conn, rule.c_str(), &error);
        dbus_error_free(&error);
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        thread = std::thread([this] { run(); });
        return true;
    }

    void post(Job job) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            jobs.push_back(std::move(job));
        }
        poke();
    }

    void poke() {
        if (wake[1] < 0) return;
        const char byte = 1;
        while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }

    void run() {
        for (;;) {
            while (DBusMessage* m = dbus_connection_pop_message(conn)) {
                handle(m);
                dbus_message_unref(m);
            }
            pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (dbus_connection_has_messages_to_send(conn) ? POLLOUT : 0)), 0},
                             {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) {
                char drain[64];
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
                std::deque<Job> batch;
                bool stop;
                {
                    std::lock_guard lock(mutex);
                    batch.swap(jobs);
                    stop = stopping;
                }
                for (auto& job : batch) job(conn);
                if (stop) {
                    dbus_connection_flush(conn);
                    return;
                }
            }
            if (!dbus_connection_read_write(conn, 0)) return;
        }
    }

    void handle(DBusMessage* m) {
        const char* sender = dbus_message_get_sender(m);
        if (!sender || serviceOwner.empty() || serviceOwner != sender) return;
        dbus_uint32_t id = 0;
        if (dbus_message_is_signal(m, kInterface, "ActionInvoked")) {
            const char* key = nullptr;
            if (dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID) && onAction)
                onAction(id, key ? key : "");
        } else if (dbus_message_is_signal(m, kInterface, "NotificationClosed")) {
            dbus_uint32_t reason = 0;
            if (dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason, DBUS_TYPE_INVALID) &&
                onClosed)
                onClosed(id);
        }
    }

    // Shows a banner; the service's id, or 0 when none answered (logged).
    std::uint32_t notify(const UserNotification& n, const std::string& appName) {
        DBusMessage* call = dbus_message_new_method_call(kService, kPath, kInterface, "Notify");
        DBusMessageIter it, sub;
        dbus_message_iter_init_append(call, &it);
        appendString(&it, appName);
        dbus_uint32_t replaces = 0;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces);
        appendString(&it, "");
        appendString(&it, n.title);
        appendString(&it, n.informativeText);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &sub);
        appendString(&sub, "default");
        appendString(&sub, "");
        if (n.hasActionButton) {
            appendString(&sub, "action");
            appendString(&sub, n.actionButtonTitle);
        }
        dbus_message_iter_close_container(&it, &sub);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &sub);
        if (!n.soundName.empty() && n.soundName != kDefaultSoundName) {
            DBusMessageIter entry, variant;
            dbus_message_iter_open_container(&sub, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            appendString(&entry, "sound-name");
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
            appendString(&variant, n.soundName);
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(&sub, &entry);
        }
        dbus_message_iter_close_container(&it, &sub);
        dbus_int32_t expire = -1;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &expire);

        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, call, kNotifyCallTimeoutMs, &error);
        dbus_message_unref(call);
        if (!reply) {
            logf(LogLevel::Warning, "desktop notification \"%s\" not shown: %s", n.title.c_str(),
                 error.message ? error.message : "no notification service");
            dbus_error_free(&error);
            return 0;
        }
        dbus_uint32_t id = 0;
        if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) id = 0;
        if (const char* owner = dbus_message_get_sender(reply)) serviceOwner = owner;
        dbus_message_unref(reply);
        return id;
    }

    void close(std::uint32_t id) {
        DBusMessage* call = dbus_message_new_method_call(kService, kPath, kInterface, "CloseNotification");
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        dbus_connection_send(conn, call, nullptr);
        dbus_message_unref(call);
    }
};

UserNotificationCenter& UserNotificationCenter::defaultCenter() {
    if (testCenter()) return *testCenter();
    static UserNotificationCenter* center = new UserNotificationCenter();  // lives as long as the process
    return *center;
}

void UserNotificationCenter::setDefaultCenterForTesting(UserNotificationCenter* center) { testCenter() = center; }

UserNotificationCenter::UserNotificationCenter(std::optional<std::string> busAddress) : address_(std::move(busAddress)) {}

UserNotificationCenter::~UserNotificationCenter() {
    *alive_ = false;
    link_.reset();
}

UserNotificationCenter::Link& UserNotificationCenter::link() {
    if (!link_) {
        link_ = std::make_unique<Link>();
        std::weak_ptr<bool> alive = alive_;
        auto onMain = [alive](std::function<void()> f) {
            RunLoop::main()->perform([alive, f = std::move(f)] {
                if (alive.lock()) f();
            });
        };
        link_->onAction = [this, onMain](std::uint32_t id, const std::string& key) { onMain([this, id, key] { activated(id, key); }); };
        link_->onClosed = [this, onMain](std::uint32_t id) { onMain([this, id] { closed(id); }); };
        link_->open(address_);
    }
    return *link_;
}

void UserNotificationCenter::deliverNotification(const std::shared_ptr<UserNotification>& notification) {
    if (!notification) return;
    {
        std::lock_guard lock(mutex_);
        notification->identifier = nextIdentifier_++;
        notification->presented = false;
        notification->activationType = UserNotification::None;
        delivered_.push_back(notification);
    }
    Link& l = link();
    if (!l.conn) return;
    const std::string appName = Bundle::main().displayName();
    const UserNotification copy = *notification;
    std::weak_ptr<bool> alive = alive_;
    l.post([this, alive, copy, appName, &l](DBusConnection*) {
        const std::uint32_t id = l.notify(copy, appName);
        if (id == 0) return;
        RunLoop::main()->perform([this, alive, identifier = copy.identifier, id] {
            if (alive.lock()) shown(identifier, id);
        });
    });
}

void UserNotificationCenter::shown(std::uint64_t identifier, std::uint32_t serviceId) {
    bool withdrawn = true;
    {
        std::lock_guard lock(mutex_);
        for (auto& n : delivered_)
            if (n->identifier == identifier) {
                n->serviceId = serviceId;
                n->presented = true;
                withdrawn = false;
            }
    }
    // Withdrawn before the service had shown it: take it off the desktop now.
    if (withdrawn && link_ && link_->conn) link_->post([l = link_.get(), serviceId](DBusConnection*) { l->close(serviceId); });
}

std::vector<std::shared_ptr<UserNotification>> UserNotificationCenter::deliveredNotifications() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

void UserNotificationCenter::removeDeliveredNotification(std::uint64_t identifier) {
    std::uint32_t serviceId = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(delivered_.begin(), delivered_.end(), [&](const auto& n) { return n->identifier == identifier; });
        if (it == delivered_.end()) return;
        serviceId = (*it)->serviceId;
        delivered_.erase(it);
    }
    if (serviceId != 0 && link_ && link_->conn) link_->post([l = link_.get(), serviceId](DBusConnection*) { l->close(serviceId); });
}

void UserNotificationCenter::setActivationHandler(ActivationHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void UserNotificationCenter::activated(std::uint32_t serviceId, const std::string& actionKey) {
    std::shared_ptr<UserNotification> banner;
    ActivationHandler handler;
    {
        std::lock_guard lock(mutex_);
        for (auto& n : delivered_)
            if (n->serviceId == serviceId) banner = n;
        handler = handler_;
    }
    if (!banner) return;
    banner->activationType =
        actionKey == "default" ? UserNotification::ContentsClicked : UserNotification::ActionButtonClicked;
    if (handler) handler(banner);
}

void UserNotificationCenter::closed(std::uint32_t serviceId) {
    std::lock_guard lock(mutex_);
    // A banner the desktop took away is no longer shown; it stays listed until withdrawn.
    for (auto& n : delivered_)
        if (n->serviceId == serviceId) n->presented = false;
}

}  // namespace platform
