#include "Notices/UINotificationMgr.h"

#include "platform/ipc/UserNotificationCenter.h"

using platform::Value;

Value PZUserNotificationBannerValue(const platform::UserNotification& banner) {
    return Value(Value::Dictionary{{"identifier", Value(static_cast<long long>(banner.identifier))},
                                   {"activationType", Value(static_cast<int>(banner.activationType))},
                                   {"userInfo", Value(banner.userInfo)}});
}

void PZBecomeUserNotificationCenterDelegate(const void* object) {
    platform::UserNotificationCenter::defaultCenter().setActivationHandler(
        [object](const std::shared_ptr<platform::UserNotification>& banner) {
            platform::Notification n;
            n.name = kUserNotificationDidActivateNotification;
            n.object = object;
            n.userInfo = Value(Value::Dictionary{{"NSUserNotificationCenter", Value("default")},
                                                 {"NSUserNotification", PZUserNotificationBannerValue(*banner)}});
            platform::NotificationCenter::defaultCenter().post(n);
        });
}

namespace Velmora::VDeviceMgr::UI::Notifications {

namespace {

std::shared_ptr<UINotificationMgr>& singleInstance() {
    static std::shared_ptr<UINotificationMgr> instance;
    return instance;
}

bool hasKeys(const Value::Dictionary& info) {
    return info.count(kUpdateNotificationMarkerKey) && info.count(kUserNotificationObjectKey) &&
           info.count(kUserNotificationIdKey);
}

}  // namespace

// --- Listener ---

UserNotificationListener::UserNotificationListener(IUserNotificationTarget* target, NotificationId notificationId)
    : target_(target), notificationId_(notificationId) {
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, kUserNotificationDidActivateNotification, nullptr,
        [this](const platform::Notification& n) { onUserNotification(n); });
}

UserNotificationListener::~UserNotificationListener() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

void UserNotificationListener::onUserNotification(const platform::Notification& notification) {
    if (!target_ || !notification.userInfo.isDictionary()) return;
    const Value* banner = notification.userInfo.find("NSUserNotification");
    if (!banner || !banner->isDictionary()) return;
    const Value* info = banner->find("userInfo");
    if (!info || !info->isDictionary() || !info->find(kUserNotificationObjectKey)) return;
    const Value* id = info->find(kUserNotificationIdKey);
    // Only the id counts: a banner left by an earlier run of the program is acted upon as well.
    if (!id || id->integerValue() != notificationId_) return;
    const Value* type = banner->find("activationType");
    if (!type || type->integerValue() == platform::UserNotification::None) return;
    target_->onNotificationActivated();
    const Value* identifier = banner->find("identifier");
    if (identifier)
        platform::UserNotificationCenter::defaultCenter().removeDeliveredNotification(
            static_cast<std::uint64_t>(identifier->integerValue()));
}

// --- One notification ---

OSXUserNotification::OSXUserNotification(NotificationId id)
    : id_(id), listener_(std::make_unique<UserNotificationListener>(this, id)) {}

bool OSXUserNotification::SendNotification(const std::string& title, const std::string& text,
                                           const std::string& action, const std::string&) {
    RemovePendingNotifications();
    auto banner = std::make_shared<platform::UserNotification>();
    banner->title = title;
    banner->informativeText = text;
    banner->soundName = platform::UserNotificationCenter::kDefaultSoundName;
    banner->actionButtonTitle = action;
    banner->hasActionButton = true;
    banner->userInfo = {{kUpdateNotificationMarkerKey, Value(1)},
                        {kUserNotificationObjectKey, Value(static_cast<long long>(reinterpret_cast<std::uintptr_t>(this)))},
                        {kUserNotificationIdKey, Value(id_)}};
    platform::UserNotificationCenter::defaultCenter().deliverNotification(banner);
    return true;
}

bool OSXUserNotification::RemovePendingNotifications() {
    auto& center = platform::UserNotificationCenter::defaultCenter();
    bool removed = false;
    for (const auto& banner : center.deliveredNotifications()) {
        if (!hasKeys(banner->userInfo) || !banner->presented) continue;
        if (banner->userInfo.at(kUserNotificationIdKey).integerValue() != id_) continue;
        center.removeDeliveredNotification(banner->identifier);
        removed = true;
    }
    return removed;
}

void OSXUserNotification::onNotificationActivated() {
    const NotificationId id = id_;
    produce([id](IUINotification::Event* e) { e->OnClicked(id); });
}

void OSXUserNotification::onNotificationDismissed() {
    const NotificationId id = id_;
    produce([id](IUINotification::Event* e) { e->OnDismissed(id); });
}

// --- The manager ---

std::shared_ptr<UINotificationMgr> UINotificationMgr::GetInstance() {
    if (!singleInstance()) singleInstance() = std::make_shared<UINotificationMgr>();
    return singleInstance();
}

void UINotificationMgr::resetForTesting() { singleInstance().reset(); }

bool UINotificationMgr::SendNotification(NotificationId id, const std::string& title, const std::string& text,
                                         const std::string& action, const std::string& fourth) {
    auto fresh = std::make_shared<OSXUserNotification>(id);
    // Notifications removed since the last send are let go only now: one may have been removed
    // from inside its own event.
    for (auto& [retiredId, notification] : retired_) unsubscribe(notification);
    retired_.clear();
    if (auto it = active_.find(id); it != active_.end()) return it->second->SendNotification(title, text, action, fourth);
    std::shared_ptr<IUINotification> notification = fresh;
    subscribe(notification, kDeliveryQueued);
    active_[id] = notification;
    return notification->SendNotification(title, text, action, fourth);
}

void UINotificationMgr::RemoveNotification(NotificationId id) {
    auto it = active_.find(id);
    if (it == active_.end()) return;
    retired_[id] = it->second;
    it->second->RemovePendingNotifications();
    active_.erase(it);
}

void UINotificationMgr::OnClicked(NotificationId id) {
    produce([id](IUINotificationMgrEvent::Event* e) { e->OnUINotificationActivated(id); });
    RemoveNotification(id);
}

void UINotificationMgr::OnDismissed(NotificationId id) {
    produce([id](IUINotificationMgrEvent::Event* e) { e->OnUINotificationDismissed(id); });
    RemoveNotification(id);
}

}  // namespace Velmora::VDeviceMgr::UI::Notifications
