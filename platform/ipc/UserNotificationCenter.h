#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

// A desktop notification (a banner with a title, a text and an action button) as the application
// hands it to the desktop's notification service.
struct UserNotification {
    enum Activation { None = 0, ContentsClicked = 1, ActionButtonClicked = 2 };

    std::string title;
    std::string informativeText;
    // "default": the service's own sound.
    std::string soundName;
    std::string actionButtonTitle;
    bool hasActionButton = false;
    Value::Dictionary userInfo;

    // Set by the centre.
    std::uint64_t identifier = 0;    // ours, unique in the process
    std::uint32_t serviceId = 0;     // the service's, once it has shown the banner
    bool presented = false;
    Activation activationType = None;
};

// The desktop's notification service (org.freedesktop.Notifications on the user's session bus):
// deliver a banner, list and withdraw the delivered ones, and hear the user's clicks. All bus work
// runs on a thread of the centre's own; lists and the activation handler live on the main run loop.
// Without a service on the bus a banner is dropped with a logged warning: never an error.
class UserNotificationCenter {
  public:
    using ActivationHandler = std::function<void(const std::shared_ptr<UserNotification>&)>;
    static constexpr const char* kDefaultSoundName = "default";

    // The process's centre; its bus connection is made with the first delivery.
    static UserNotificationCenter& defaultCenter();
    static void setDefaultCenterForTesting(UserNotificationCenter* center);

    // An empty address means the session bus of the environment.
    explicit UserNotificationCenter(std::optional<std::string> busAddress = std::nullopt);
    ~UserNotificationCenter();
    UserNotificationCenter(const UserNotificationCenter&) = delete;
    UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

    void deliverNotification(const std::shared_ptr<UserNotification>& notification);
    std::vector<std::shared_ptr<UserNotification>> deliveredNotifications() const;
    // Withdraws the banner (closing it on the desktop when it is shown).
    void removeDeliveredNotification(std::uint64_t identifier);
    // Called on the main run loop when the user clicked a delivered banner or its button.
    void setActivationHandler(ActivationHandler handler);

  private:
    struct Link;
    Link& link();
    void activated(std::uint32_t serviceId, const std::string& actionKey);
    void closed(std::uint32_t serviceId);
    void shown(std::uint64_t identifier, std::uint32_t serviceId);

    std::optional<std::string> address_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<UserNotification>> delivered_;
    ActivationHandler handler_;
    std::uint64_t nextIdentifier_ = 1;
    std::unique_ptr<Link> link_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
