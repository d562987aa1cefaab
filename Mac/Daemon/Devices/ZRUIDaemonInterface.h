#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Devices/ZRDaemonAccessProtocol.h"
#include "platform/ipc/DistributedNotification.h"

namespace platform {
class DistributedNotificationCenter;
}

// Why no proxy could be had: the domain is empty; code 1 the served object does not speak the
// protocol, 2 the daemon's version is not this program's, 3 no daemon after 45 s of retries.
struct ZRDaemonInterfaceError {
    std::string domain;
    int code = 0;
};

// What the client tells the objects that registered with it (main queue). Each message has a
// default that ignores it.
class ZRUIDaemonInterfaceDelegate {
  public:
    virtual ~ZRUIDaemonInterfaceDelegate() = default;
    virtual void proxyDidConnect(const std::shared_ptr<ZRDaemonProxy>&) {}
    virtual void proxyWasDisconnected() {}
    virtual void proxyCouldNotConnectWithError(const ZRDaemonInterfaceError&) {}
    virtual void dataFromDaemon(const platform::UserInfo&) {}
};

// The client of the daemon API's named connection: finds the server, checks its protocol and version,
// retries every 2 s while it is missing and passes the daemon's device notifications on to its
// delegates while connected. Main thread, except the delegate list, which any thread may change.
class ZRUIDaemonInterface : public std::enable_shared_from_this<ZRUIDaemonInterface> {
  public:
    static constexpr double kRetryInterval = 2;
    static constexpr double kGiveUpAfter = 45;

    static ZRUIDaemonInterface& sharedInstance();
    // Drops the client (and its pending retries); the next sharedInstance() makes a new one. `center`:
    // where the new client observes the device notification (null: the process's default centre);
    // `busAddress`: the bus it looks for the server on (empty: the session bus of the environment).
    static void resetForTesting(platform::DistributedNotificationCenter* center = nullptr,
                                std::optional<std::string> busAddress = std::nullopt);

    ~ZRUIDaemonInterface();
    ZRUIDaemonInterface(const ZRUIDaemonInterface&) = delete;
    ZRUIDaemonInterface& operator=(const ZRUIDaemonInterface&) = delete;

    // The daemon API's proxy, or null (a retry then runs in the background when no server was found).
    std::shared_ptr<ZRDaemonProxy> daemonProxy();

    void addDelegate(std::shared_ptr<ZRUIDaemonInterfaceDelegate> delegate);
    void removeDelegate(const std::shared_ptr<ZRUIDaemonInterfaceDelegate>& delegate);
    void removeAllDelegates();

    bool connectionIsValid();
    // Whether the daemon's version and this program's bundle version agree in major and minor number.
    static bool vornSendrelAndVornDaemonAreCompatible(ZRDaemonProxy& proxy);
    // The value under the key in "~/Library/Preferences/com.velmora.presentation.plist", if any.
    static std::optional<platform::Value> daemonPrefForKey(const std::string& key);

    // Seconds spent retrying since the last success or protocol or version error.
    double connectionWaitTime() const { return waitTime_; }

    struct Key {
        explicit Key() = default;
    };
    ZRUIDaemonInterface(Key, platform::DistributedNotificationCenter& center);

  private:
    void start();
    void performOnDelegates(std::function<void(ZRUIDaemonInterfaceDelegate&)> message);
    void daemonNotificationHandler(const platform::DistributedNotification& n);
    void fail(int code);
    void scheduleRetry();

    platform::DistributedNotificationCenter& center_;
    std::shared_ptr<ZRDaemonProxy> proxy_;
    double waitTime_ = 0;
    std::mutex delegatesMutex_;
    std::vector<std::shared_ptr<ZRUIDaemonInterfaceDelegate>> delegates_;
};
