#include "Devices/ZRUIDaemonInterface.h"

#include <algorithm>
#include <chrono>

#include "Devices/ZRDaemonNotification.h"
#include "Settings/ZRSettingsManager.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/VendedObject.h"

namespace {

std::shared_ptr<ZRUIDaemonInterface>& theClient() {
    static std::shared_ptr<ZRUIDaemonInterface> client;
    return client;
}

platform::DistributedNotificationCenter*& clientCenter() {
    static platform::DistributedNotificationCenter* center = nullptr;
    return center;
}

std::optional<std::string>& interfaceBusAddress() {
    static std::optional<std::string> address;
    return address;
}

}  // namespace

ZRUIDaemonInterface& ZRUIDaemonInterface::sharedInstance() {
    static std::mutex made;
    std::lock_guard lock(made);
    auto& client = theClient();
    if (!client) {
        auto* center = clientCenter();
        client = std::make_shared<ZRUIDaemonInterface>(
            Key{}, center ? *center : platform::DistributedNotificationCenter::defaultCenter());
        client->start();
    }
    return *client;
}

void ZRUIDaemonInterface::resetForTesting(platform::DistributedNotificationCenter* center,
                                          std::optional<std::string> busAddress) {
    theClient().reset();
    clientCenter() = center;
    interfaceBusAddress() = std::move(busAddress);
}

ZRUIDaemonInterface::ZRUIDaemonInterface(Key, platform::DistributedNotificationCenter& center)
    : center_(center) {}

void ZRUIDaemonInterface::start() {
    std::weak_ptr<ZRUIDaemonInterface> weak = weak_from_this();
    center_.addObserver(
        this,
        [weak](const platform::DistributedNotification& n) {
            if (auto self = weak.lock()) self->daemonNotificationHandler(n);
        },
        kZRDaemonDeviceNotification, std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
}

ZRUIDaemonInterface::~ZRUIDaemonInterface() {
    center_.removeObserver(this);
}

void ZRUIDaemonInterface::addDelegate(std::shared_ptr<ZRUIDaemonInterfaceDelegate> delegate) {
    if (!delegate) return;
    std::lock_guard lock(delegatesMutex_);
    delegates_.push_back(std::move(delegate));
}

void ZRUIDaemonInterface::removeDelegate(const std::shared_ptr<ZRUIDaemonInterfaceDelegate>& delegate) {
    std::lock_guard lock(delegatesMutex_);
    std::erase(delegates_, delegate);
}

void ZRUIDaemonInterface::removeAllDelegates() {
    std::lock_guard lock(delegatesMutex_);
    delegates_.clear();
}

void ZRUIDaemonInterface::performOnDelegates(std::function<void(ZRUIDaemonInterfaceDelegate&)> message) {
    std::vector<std::shared_ptr<ZRUIDaemonInterfaceDelegate>> targets;
    {
        std::lock_guard lock(delegatesMutex_);
        targets = delegates_;
    }
    for (auto& d : targets) platform::DispatchQueue::main().async([d, message] { message(*d); });
}

bool ZRUIDaemonInterface::connectionIsValid() {
    return proxy_ && proxy_->vended().connectionIsValid();
}

std::shared_ptr<ZRDaemonProxy> ZRUIDaemonInterface::daemonProxy() {
    if (proxy_) {
        if (proxy_->vended().connectionIsValid()) return proxy_;
        performOnDelegates([](ZRUIDaemonInterfaceDelegate& d) { d.proxyWasDisconnected(); });
    }
    auto vended = platform::VendedProxy::rootProxyForName(kZRDaemonServerName, interfaceBusAddress());
    if (vended && !vended->conformsToProtocol(kZRDaemonAccessProtocol)) {
        fail(1);
        return nullptr;
    }
    const bool heldBefore = proxy_ != nullptr;
    proxy_ = vended ? std::make_shared<ZRDaemonProxy>(vended) : nullptr;
    if (proxy_ && !vornSendrelAndVornDaemonAreCompatible(*proxy_)) {
        fail(2);
        return nullptr;
    }
    if (!proxy_) {
        scheduleRetry();
        return nullptr;
    }
    if (!heldBefore) {
        auto proxy = proxy_;
        performOnDelegates([proxy](ZRUIDaemonInterfaceDelegate& d) { d.proxyDidConnect(proxy); });
        waitTime_ = 0;
    }
    return proxy_;
}

void ZRUIDaemonInterface::fail(int code) {
    performOnDelegates([code](ZRUIDaemonInterfaceDelegate& d) {
        d.proxyCouldNotConnectWithError({"", code});
    });
    waitTime_ = 0;
    proxy_.reset();
}

void ZRUIDaemonInterface::scheduleRetry() {
    std::weak_ptr<ZRUIDaemonInterface> weak = weak_from_this();
    platform::DispatchQueue::main().asyncAfter(
        std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(kRetryInterval)),
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->waitTime_ += kRetryInterval;
            if (self->waitTime_ >= kGiveUpAfter)
                self->performOnDelegates([](ZRUIDaemonInterfaceDelegate& d) {
                    d.proxyCouldNotConnectWithError({"", 3});
                });
            else
                self->daemonProxy();
        });
}

void ZRUIDaemonInterface::daemonNotificationHandler(const platform::DistributedNotification& n) {
    if (!connectionIsValid()) return;
    const platform::UserInfo info = n.userInfo;
    performOnDelegates([info](ZRUIDaemonInterfaceDelegate& d) { d.dataFromDaemon(info); });
}

bool ZRUIDaemonInterface::vornSendrelAndVornDaemonAreCompatible(ZRDaemonProxy& proxy) {
    const auto daemon = proxy.getDaemonVersion();
    const std::string own = ZRSettingsManager::bundleVersion();
    int dMajor = 0, dMinor = 0, dPatch = 0, oMajor = 0, oMinor = 0, oPatch = 0;
    if (!daemon || !parseMajorVersion(*daemon, &dMajor, &dMinor, &dPatch) ||
        !parseMajorVersion(own, &oMajor, &oMinor, &oPatch))
        return false;
    return dMajor == oMajor && dMinor == oMinor;
}

std::optional<platform::Value> ZRUIDaemonInterface::daemonPrefForKey(const std::string& key) {
    auto plist = platform::readPropertyList(
        platform::hostPath("~/Library/Preferences/com.velmora.presentation.plist"));
    if (!plist || !plist->isDictionary()) return std::nullopt;
    const platform::Value* v = plist->find(key);
    return v ? std::optional<platform::Value>(*v) : std::nullopt;
}
