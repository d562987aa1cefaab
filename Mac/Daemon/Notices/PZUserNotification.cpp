#include "Notices/PZUserNotification.h"

#include <utility>

#include "platform/core/Log.h"

std::shared_ptr<PZUserNotification> PZUserNotification::notificationWithMessageText(std::string message,
                                                                                    std::string informative,
                                                                                    std::string yellowButton,
                                                                                    std::string blackButton,
                                                                                    DoneBlock done) {
    auto n = std::make_shared<PZUserNotification>();
    n->message_ = std::move(message);
    n->informative_ = std::move(informative);
    n->yellow_ = std::move(yellowButton);
    n->black_ = std::move(blackButton);
    n->done_ = std::move(done);
    return n;
}

void PZUserNotification::press(int code) {
    // Once: the notice is gone after its first answer.
    if (auto done = std::exchange(done_, nullptr)) done(code);
}

PZUserNotificationCenter& PZUserNotificationCenter::sharedInstance() {
    static PZUserNotificationCenter center;
    return center;
}

void PZUserNotificationCenter::submitNotification(std::shared_ptr<PZUserNotification> notification) {
    if (!notification) return;
    platform::logf(platform::LogLevel::Info, "in-app notice \"%s\" submitted",
                   notification->messageText().c_str());
    submitted_.push_back(std::move(notification));
}
