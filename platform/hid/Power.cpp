#include "platform/hid/Power.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace platform::hid {

// One registration's port: messages wait in a queue and its run-loop source delivers them. The
// source holds the queue weakly, so a source left on a loop after the port is gone does nothing.
class NotificationPort {
  public:
    NotificationPort(void* refcon, IOServiceInterestCallback callback)
        : inner_(std::make_shared<Inner>(refcon, callback)) {
        std::weak_ptr<Inner> weak = inner_;
        source_ = platform::RunLoopSource::create([weak] {
            if (auto inner = weak.lock()) inner->deliver();
        });
    }
    void post(natural_t type, long id) {
        {
            std::lock_guard<std::mutex> lock(inner_->mutex);
            inner_->queue.emplace_back(type, id);
        }
        source_->signal();
    }
    void deregister() {
        std::lock_guard<std::mutex> lock(inner_->mutex);
        inner_->callback = nullptr;
        inner_->queue.clear();
    }
    platform::RunLoopSource* source() const { return source_.get(); }
    io_object_t notifier = 0;
    io_connect_t root = 0;

  private:
    struct Inner {
        Inner(void* r, IOServiceInterestCallback cb) : refcon(r), callback(cb) {}
        void deliver() {
            for (;;) {
                std::pair<natural_t, long> msg;
                IOServiceInterestCallback cb;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (queue.empty() || !callback) return;
                    msg = queue.front();
                    queue.pop_front();
                    cb = callback;
                }
                cb(refcon, 0, msg.first, reinterpret_cast<void*>(msg.second));
            }
        }
        void* refcon;
        std::mutex mutex;
        IOServiceInterestCallback callback;
        std::deque<std::pair<natural_t, long>> queue;
    };
    std::shared_ptr<Inner> inner_;
    std::shared_ptr<platform::RunLoopSource> source_;
};

namespace {
struct PowerState {
    std::mutex mutex;
    std::map<io_object_t, NotificationPort*> byNotifier;
    std::set<io_connect_t> openRoots;
    std::map<long, bool> acknowledged;
    io_object_t next = 0x5000;
    long nextNotification = 1;
    bool fail = false;
};
PowerState& powerState() {
    static PowerState* s = new PowerState();
    return *s;
}

long broadcast(natural_t type) {
    auto& s = powerState();
    std::vector<NotificationPort*> ports;
    long id;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        id = s.nextNotification++;
        if (type != kIOMessageSystemHasPoweredOn) s.acknowledged[id] = false;
        for (auto& [n, port] : s.byNotifier) ports.push_back(port);
        // Posting under the lock keeps a port from being destroyed meanwhile.
        for (auto* port : ports) port->post(type, id);
    }
    return id;
}
}  // namespace

io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier) {
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.fail || !thePortRef || !notifier || !callback) return 0;
    auto* port = new NotificationPort(refcon, callback);
    port->notifier = s.next++;
    port->root = s.next++;
    s.byNotifier[port->notifier] = port;
    s.openRoots.insert(port->root);
    *thePortRef = port;
    *notifier = port->notifier;
    return port->root;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port) {
    return port ? port->source() : nullptr;
}

IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
    if (!notifier) return kIOReturnBadArgument;
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.byNotifier.find(*notifier);
    if (it == s.byNotifier.end()) return kIOReturnBadArgument;
    it->second->deregister();
    s.byNotifier.erase(it);
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.openRoots.erase(connect) ? KERN_SUCCESS : kIOReturnBadArgument;
}

void IONotificationPortDestroy(IONotificationPortRef port) {
    if (!port) return;
    {
        auto& s = powerState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.byNotifier.find(port->notifier);
        if (it != s.byNotifier.end() && it->second == port) s.byNotifier.erase(it);
    }
    port->deregister();
    delete port;
}

IOReturn IOAllowPowerChange(io_connect_t kernelPort, long notificationID) {
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.openRoots.count(kernelPort)) return kIOReturnBadArgument;
    auto it = s.acknowledged.find(notificationID);
    if (it == s.acknowledged.end()) return kIOReturnBadArgument;
    it->second = true;
    return kIOReturnSuccess;
}

namespace power {
long injectSleep() {
    return broadcast(kIOMessageSystemWillSleep);
}
long injectCanSleep() {
    return broadcast(kIOMessageCanSystemSleep);
}
void injectWake() {
    broadcast(kIOMessageSystemHasPoweredOn);
}

bool acknowledged(long notificationID) {
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.acknowledged.find(notificationID);
    return it != s.acknowledged.end() && it->second;
}

int registrationCount() {
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.byNotifier.size());
}

void failRegistration(bool fail) {
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail = fail;
}

void resetForTesting() {
    auto& s = powerState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail = false;
    s.acknowledged.clear();
}
}  // namespace power

}  // namespace platform::hid
