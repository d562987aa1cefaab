#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Notices/VProducer.h"
#include "platform/core/NotificationCenter.h"

namespace platform {
struct UserNotification;
}

// The in-process notification that carries a click on one of the application's desktop banners:
// object the application delegate, user info "NSUserNotificationCenter" and "NSUserNotification"
// (the banner as PZUserNotificationBannerValue gives it).
inline constexpr const char* kUserNotificationDidActivateNotification = "userNotificationCenter:didActivateNotification:";
// Marks the banners of this application in their user info.
inline constexpr const char* kUpdateNotificationMarkerKey = "com.velmora.Kalvenor.Update.Notification";
inline constexpr const char* kUserNotificationObjectKey = "OSXUserNotificationObject";
inline constexpr const char* kUserNotificationIdKey = "NotificationId";

// The banner as a plain value: {"identifier", "activationType", "userInfo"}.
platform::Value PZUserNotificationBannerValue(const platform::UserNotification& banner);
// Makes the application the receiver of banner clicks: each is posted on the default in-process
// centre as kUserNotificationDidActivateNotification with `object` as its sender.
void PZBecomeUserNotificationCenterDelegate(const void* object);

namespace Velmora::VDeviceMgr::UI::Notifications {

using NotificationId = std::int32_t;

class IUINotification {
  public:
    virtual ~IUINotification() = default;
    // Title, informative text, action-button title and a fourth text that is not shown.
    virtual bool SendNotification(const std::string& title, const std::string& text, const std::string& action,
                                  const std::string& fourth) = 0;
    virtual bool RemovePendingNotifications() = 0;

    class Event {
      public:
        virtual ~Event() = default;
        virtual void OnClicked(NotificationId id) = 0;
        virtual void OnDismissed(NotificationId id) = 0;
    };
};

class IUINotificationMgrEvent {
  public:
    virtual ~IUINotificationMgrEvent() = default;
    class Event {
      public:
        virtual ~Event() = default;
        virtual void OnUINotificationActivated(NotificationId id) = 0;
        virtual void OnUINotificationDismissed(NotificationId id) = 0;
    };
};

class IUserNotificationTarget {
  public:
    virtual ~IUserNotificationTarget() = default;
    virtual void onNotificationActivated() = 0;
    virtual void onNotificationDismissed() = 0;
};

// Watches the clicks on the banners of one notification id (whatever object delivered them).
class UserNotificationListener {
  public:
    UserNotificationListener(IUserNotificationTarget* target, NotificationId notificationId);
    ~UserNotificationListener();
    UserNotificationListener(const UserNotificationListener&) = delete;
    UserNotificationListener& operator=(const UserNotificationListener&) = delete;
    void onUserNotification(const platform::Notification& notification);

  private:
    IUserNotificationTarget* target_;
    NotificationId notificationId_;
    platform::ObserverToken token_;
};

// One kind of desktop banner, by id.
class OSXUserNotification : public IUINotification,
                            public VProducer<IUINotification::Event>,
                            public IUserNotificationTarget {
  public:
    explicit OSXUserNotification(NotificationId id);
    bool SendNotification(const std::string& title, const std::string& text, const std::string& action,
                          const std::string& fourth) override;
    bool RemovePendingNotifications() override;
    void onNotificationActivated() override;
    void onNotificationDismissed() override;
    NotificationId id() const { return id_; }

  private:
    NotificationId id_;
    std::unique_ptr<UserNotificationListener> listener_;
};

// The process's banners: at most one live notification per id, and the clicks on them raised as
// events to subscribers. Main thread.
class UINotificationMgr : public IUINotificationMgrEvent,
                          public VSubscriber<IUINotification::Event>,
                          public VProducer<IUINotificationMgrEvent::Event> {
  public:
    static std::shared_ptr<UINotificationMgr> GetInstance();
    static void resetForTesting();

    bool SendNotification(NotificationId id, const std::string& title, const std::string& text,
                          const std::string& action, const std::string& fourth);
    void RemoveNotification(NotificationId id);
    void OnClicked(NotificationId id) override;
    void OnDismissed(NotificationId id) override;

    bool hasActiveNotification(NotificationId id) const { return active_.count(id) != 0; }
    std::size_t retiredCount() const { return retired_.size(); }

  private:
    std::map<NotificationId, std::shared_ptr<IUINotification>> active_;
    std::map<NotificationId, std::shared_ptr<IUINotification>> retired_;
};

}  // namespace Velmora::VDeviceMgr::UI::Notifications
