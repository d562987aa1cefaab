#include "platform/ipc/ReopenRequests.h"

#include "platform/core/Application.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace platform {

ReopenRequests::ReopenRequests(DistributedNotificationCenter& center, std::string bundleIdentifier,
                               std::function<bool()> hasVisibleWindows)
    : center_(center) {
    center_.addObserver(
        this,
        [visible = std::move(hasVisibleWindows)](const DistributedNotification&) {
            Application::shared().reopen(visible && visible());
        },
        std::string(kRequestName), std::move(bundleIdentifier),
        DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
}

ReopenRequests::~ReopenRequests() { center_.removeObserver(this); }

bool ReopenRequests::request(DistributedNotificationCenter& center, const std::string& bundleIdentifier) {
    return center.post(kRequestName, bundleIdentifier, {}, true);
}

}  // namespace platform
