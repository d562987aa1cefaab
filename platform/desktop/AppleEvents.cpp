#include "platform/desktop/AppleEvents.h"

#include <mutex>

namespace platform::desktop {

namespace {

struct AppleEventsState {
    std::mutex mutex;
    std::vector<AppleEvent> sent;
    int status = 0;
};

AppleEventsState& appleEventsState() {
    static AppleEventsState s;
    return s;
}

}  // namespace

int sendAppleEvent(const AppleEvent& event) {
    auto& s = appleEventsState();
    std::lock_guard lock(s.mutex);
    s.sent.push_back(event);
    return s.status;
}

std::vector<AppleEvent> appleEventsSent() {
    auto& s = appleEventsState();
    std::lock_guard lock(s.mutex);
    return s.sent;
}

void setAppleEventSendStatus(int status) {
    auto& s = appleEventsState();
    std::lock_guard lock(s.mutex);
    s.status = status;
}

void resetAppleEventsForTesting() {
    auto& s = appleEventsState();
    std::lock_guard lock(s.mutex);
    s.sent.clear();
    s.status = 0;
}

}  // namespace platform::desktop
