#include "platform/ipc/DistributedNotificationCenter.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/VirtualTime.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/SessionBus.h"

namespace platform {

// One connection to the session bus, served by a thread of its own that does all the bus I/O:
// posts from any thread are queued for it, received notifications are handed to `receiver` on it.
class BusLink {
  public:
    using Receiver = std::function<void(DistributedNotification)>;

    static std::unique_ptr<BusLink> connect(const std::string& address, Receiver receiver, std::string* why) {
        int fd = -1;
        DBusConnection* conn = openUserBusConnection(address, &fd, why);
        if (!conn) return nullptr;
        auto fail = [&](std::string reason) {
            *why = std::move(reason);
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
            return nullptr;
        };
        DBusError error;
        dbus_error_init(&error);
        const std::string rule = std::string("type='signal',interface='") + kBusInterface + "',member='" +
                                 kBusMember + "',path='" + kBusPath + "'";
        dbus_bus_add_match(conn, rule.c_str(), &error);
        if (dbus_error_is_set(&error)) {
            std::string reason = error.message ? error.message : "cannot watch the bus";
            dbus_error_free(&error);
            return fail(reason);
        }

        auto link = std::make_unique<BusLink>(conn, fd, std::move(receiver));
        if (::pipe2(link->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            *why = "cannot make a wake-up pipe";
            return nullptr;
        }
        link->thread_ = std::thread([l = link.get()] { l->run(); });
        return link;
    }

    ~BusLink() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wakeThread();
        if (thread_.joinable()) thread_.join();
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    BusLink(DBusConnection* conn, int fd, Receiver receiver)
        : conn_(conn), fd_(fd), receiver_(std::move(receiver)) {
        const char* name = dbus_bus_get_unique_name(conn);
        uniqueName_ = name ? name : "";
    }

    // The notification is encoded and sent from the bus thread, in the order of the calls: the
    // poster (the main loop, in the middle of a button press) only queues it. With `wakeNow` false
    // the caller wakes the bus thread later, through sendQueued().
    void send(std::shared_ptr<const DistributedNotification> n, bool wakeNow) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!connected_ || stopping_) return;
            outgoing_.push_back(std::move(n));
            // On virtual time the clock waits until the bus has handed the notification to every
            // process that listens, this one included (its copy comes back), as it waits for the
            // main loop: a story told on virtual time repeats whatever the machine's timing.
            if (clock().isVirtual())
                awaitingEcho_.push_back(
                    {std::chrono::steady_clock::now(), std::make_unique<VirtualTimeHold>()});
        }
        if (wakeNow) wakeThread();
    }

    void sendQueued() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (outgoing_.empty()) return;
        }
        wakeThread();
    }

    bool connected() const { return connected_.load(); }

  private:
    void wakeThread() {
        if (wake_[1] < 0) return;
        const char byte = 1;
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }

    void run() {
        // Background work. A post wakes this thread; as an ordinary thread it would take the
        // poster's CPU at once and hold the main loop up, in the middle of a button press, while it
        // encodes, sends and reads. A batch thread is not run ahead of the thread that woke it (on
        // an idle CPU it still runs at once).
        sched_param none{};
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
        for (;;) {
            while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
                handle(m);
                dbus_message_unref(m);
            }
            pollfd fds[2] = {
                {fd_,
                 static_cast<short>(POLLIN | (dbus_connection_has_messages_to_send(conn_) ? POLLOUT : 0)), 0},
                {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, awaitingEchoes() ? kEchoLook : -1) < 0 && errno != EINTR) break;
            giveUpLateEchoes();
            if (fds[1].revents) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
                std::deque<std::shared_ptr<const DistributedNotification>> batch;
                bool stop;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    batch.swap(outgoing_);
                    stop = stopping_;
                }
                for (const auto& n : batch) sendNow(*n);
                if (stop) {
                    // Posts made just before the end (".stopped" at termination) still go out.
                    dbus_connection_flush(conn_);
                    return;
                }
            }
            if (!dbus_connection_read_write(conn_, 0)) {
                log(LogLevel::Warning,
                    "session bus connection lost: distributed notifications stay inside this process");
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
        outgoing_.clear();
        awaitingEcho_.clear();
    }

    bool awaitingEchoes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !awaitingEcho_.empty();
    }

    // The bus returns each notification to its sender in order; one that has not come back by
    // then never will (the daemon dropped it), and virtual time must not wait for it forever.
    void echoed() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!awaitingEcho_.empty()) awaitingEcho_.pop_front();
    }

    void giveUpLateEchoes() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (awaitingEcho_.empty() ||
            std::chrono::steady_clock::now() - awaitingEcho_.front().since < kEchoGuard)
            return;
        awaitingEcho_.clear();
        log(LogLevel::Warning,
            "the session bus did not return this process's notifications: virtual time goes on");
    }

    void sendNow(const DistributedNotification& n) {
        std::string why;
        DBusMessage* m = encodeBusNotification(n, &why);
        if (!m) {
            logf(LogLevel::Warning, "distributed notification \"%s\" not sent: %s", n.name.c_str(), why.c_str());
            echoed();  // nothing to wait for
            return;
        }
        dbus_connection_send(conn_, m, nullptr);
        dbus_message_unref(m);
    }

    void handle(DBusMessage* m) {
        if (!dbus_message_is_signal(m, kBusInterface, kBusMember)) return;  // bus housekeeping
        const char* sender = dbus_message_get_sender(m);
        // Our own posts were delivered inside the process already.
        if (sender && uniqueName_ == sender) {
            echoed();
            return;
        }
        std::string why;
        auto n = decodeBusNotification(m, &why);
        if (!n) {
            // Any program of the user can send these as fast as it likes: the first of each kind is
            // logged, the rest counted.
            auto& drops = dbus_message_has_signature(m, kBusSignature) ? refusedDrops_ : malformedDrops_;
            drops.log(LogLevel::Warning, std::string("distributed notification from ") +
                                             (sender ? sender : "?") + " dropped: " + why);
            return;
        }
        receiver_(std::move(*n));
    }

    DBusConnection* conn_;
    int fd_;
    int wake_[2] = {-1, -1};
    Receiver receiver_;
    std::string uniqueName_;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<const DistributedNotification>> outgoing_;
    LogThrottle malformedDrops_;
    LogThrottle refusedDrops_;
    // Own notifications sent on virtual time whose copy has not come back from the bus yet.
    struct AwaitedEcho {
        std::chrono::steady_clock::time_point since;
        std::unique_ptr<VirtualTimeHold> hold;
    };
    std::deque<AwaitedEcho> awaitingEcho_;
    static constexpr int kEchoLook = 100;  // ms between looks at the oldest while some are awaited
    static constexpr std::chrono::seconds kEchoGuard{5};
    bool stopping_ = false;
    std::atomic<bool> connected_{true};
};

struct DistributedNotificationCenter::Core {
    struct Observer {
        const void* owner;
        Handler handler;
        std::optional<std::string> name;
        std::optional<std::string> object;
        SuspensionBehavior behavior;
        std::atomic<bool> removed{false};

        bool matches(const DistributedNotification& n) const {
            return (!name || *name == n.name) && (!object || (n.object && *n.object == *object));
        }
    };

    // Notifications from other processes that wait for the main loop (see kMaxWaitingFromBus).
    std::mutex inboxMutex;
    std::deque<DistributedNotification> inbox;
    LogThrottle inboxDrops;

    std::shared_ptr<RunLoop> mainLoop = RunLoop::main();
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
    bool suspended = false;
    std::vector<DistributedNotification> held;
    Handler recorder;
    std::unique_ptr<BusLink> link;

    // Runs on the main run loop. `heldOnly` delivers notifications kept during a suspension,
    // to the observers that were held back.
    void deliver(const DistributedNotification& n, bool heldOnly) {
        std::vector<std::shared_ptr<Observer>> targets;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bool hold = false;
            for (const auto& o : observers) {
                if (!o->matches(n)) continue;
                const bool coalesced = o->behavior == SuspensionBehavior::Coalesce;
                if (heldOnly && !coalesced) continue;
                if (!heldOnly && suspended && !n.deliverImmediately && coalesced)
                    hold = true;
                else
                    targets.push_back(o);
            }
            if (hold) {
                std::erase_if(held, [&](const DistributedNotification& h) {
                    return h.name == n.name && h.object == n.object;
                });
                held.push_back(n);
            }
        }
        for (const auto& o : targets)
            if (!o->removed.load()) o->handler(n);
    }

    // On the bus thread.
    void receive(const DistributedNotification& n, const std::weak_ptr<Core>& self) {
        bool dropped = false, drainQueued = true;
        {
            std::lock_guard<std::mutex> lock(inboxMutex);
            dropped = inbox.size() >= kMaxWaitingFromBus;
            if (!dropped) {
                drainQueued = !inbox.empty();
                inbox.push_back(n);
            }
        }
        if (dropped) {
            inboxDrops.log(LogLevel::Warning,
                           "distributed notification \"" + n.name.substr(0, 100) +
                               "\" from another process dropped: too many wait for delivery");
            return;
        }
        // One block delivers every notification that waits by then.
        if (!drainQueued)
            mainLoop->perform([self] {
                if (auto core = self.lock()) core->deliverWaiting();
            });
    }

    void deliverWaiting() {
        std::deque<DistributedNotification> batch;
        {
            std::lock_guard<std::mutex> lock(inboxMutex);
            batch.swap(inbox);
        }
        for (const auto& n : batch) deliver(n, false);
    }
};

namespace {
// The send batches of this thread: how deep, and the centres whose bus threads wait for its end.
thread_local int t_sendBatchDepth = 0;
thread_local std::vector<std::weak_ptr<DistributedNotificationCenter::Core>> t_batchedCores;

void scheduleDelivery(const std::shared_ptr<RunLoop>& loop,
                      const std::weak_ptr<DistributedNotificationCenter::Core>& core,
                      std::shared_ptr<const DistributedNotification> n, bool heldOnly = false) {
    loop->perform([core, n = std::move(n), heldOnly] {
        if (auto c = core.lock()) c->deliver(*n, heldOnly);
    });
}
}  // namespace

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    static DistributedNotificationCenter center;
    return center;
}

DistributedNotificationCenter::DistributedNotificationCenter(std::optional<std::string> busAddress)
    : core_(std::make_shared<Core>()) {
    std::string why = "no session bus address in the environment";
    auto address = busAddress && !busAddress->empty() ? busAddress : sessionBusAddress();
    if (address) {
        std::weak_ptr<Core> weak = core_;
        core_->link = BusLink::connect(
            *address,
            [weak](DistributedNotification n) {
                if (auto core = weak.lock()) core->receive(n, weak);
            },
            &why);
    }
    if (!core_->link)
        logf(LogLevel::Warning,
             "no session bus reachable (%s): distributed notifications stay inside this process",
             why.c_str());
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    // Ends the bus thread before the observers go.
    core_->link.reset();
}

void DistributedNotificationCenter::addObserver(const void* owner, Handler handler,
                                                std::optional<std::string> name,
                                                std::optional<std::string> object,
                                                SuspensionBehavior behavior) {
    if (!handler) return;
    auto o = std::make_shared<Core::Observer>();
    o->owner = owner;
    o->handler = std::move(handler);
    o->name = std::move(name);
    o->object = std::move(object);
    o->behavior = behavior;
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->observers.push_back(std::move(o));
}

void DistributedNotificationCenter::removeObserver(const void* owner) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::erase_if(core_->observers, [&](const auto& o) {
        if (o->owner != owner) return false;
        o->removed = true;
        return true;
    });
}

void DistributedNotificationCenter::removeObserver(const void* owner, const std::string& name,
                                                   std::optional<std::string> object) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::erase_if(core_->observers, [&](const auto& o) {
        if (o->owner != owner || o->name != name || (object && o->object != object)) return false;
        o->removed = true;
        return true;
    });
}

bool DistributedNotificationCenter::post(const std::string& name, std::optional<std::string> object,
                                         UserInfo userInfo, bool deliverImmediately) {
    return post(DistributedNotification{name, std::move(object), std::move(userInfo), deliverImmediately});
}

bool DistributedNotificationCenter::post(DistributedNotification n) {
    std::string why;
    if (!validateNotification(n, &why)) {
        logf(LogLevel::Warning, "distributed notification \"%s\" not posted: %s",
             n.name.substr(0, 200).c_str(), why.c_str());
        return false;
    }
    Handler recorder;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        recorder = core_->recorder;
    }
    if (recorder) recorder(n);
    // One notification, shared by the bus thread's queue and the delivery inside the process.
    auto shared = std::make_shared<const DistributedNotification>(std::move(n));
    if (core_->link && core_->link->connected()) {
        const bool batched = t_sendBatchDepth > 0;
        core_->link->send(shared, !batched);
        if (batched && std::none_of(t_batchedCores.begin(), t_batchedCores.end(),
                                    [&](const auto& weak) { return weak.lock() == core_; }))
            t_batchedCores.push_back(core_);
    }
    scheduleDelivery(core_->mainLoop, core_, std::move(shared));
    return true;
}

DistributedNotificationCenter::SendBatch::SendBatch() { ++t_sendBatchDepth; }

DistributedNotificationCenter::SendBatch::~SendBatch() {
    if (--t_sendBatchDepth > 0) return;
    std::vector<std::weak_ptr<Core>> cores;
    cores.swap(t_batchedCores);
    for (const auto& weak : cores)
        if (auto core = weak.lock(); core && core->link) core->link->sendQueued();
}

void DistributedNotificationCenter::setSuspended(bool suspended) {
    std::vector<DistributedNotification> release;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->suspended = suspended;
        if (!suspended) release.swap(core_->held);
    }
    for (auto& n : release)
        scheduleDelivery(core_->mainLoop, core_, std::make_shared<const DistributedNotification>(std::move(n)), true);
}

bool DistributedNotificationCenter::isSuspended() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->suspended;
}

bool DistributedNotificationCenter::isConnectedToBus() const {
    return core_->link && core_->link->connected();
}

void DistributedNotificationCenter::setPostRecorder(Handler recorder) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->recorder = std::move(recorder);
}

void DistributedNotificationCenter::setExpectedBusOwnerForTesting(std::optional<unsigned> uid) {
    setExpectedBusOwner(uid);
}

}  // namespace platform
