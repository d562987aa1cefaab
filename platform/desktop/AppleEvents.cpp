#include "platform/desktop/AppleEvents.h"

#include <mutex>

namespace platform::desktop {

namespace {

struct State {
    std::mutex mutex;
    std::vector<AppleEvent> sent;
    int status = 0;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

int sendAppleEvent(const AppleEvent& event) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sent.push_back(event);
    return s.status;
}

std::vector<AppleEvent> appleEventsSent() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.sent;
}

void setAppleEventSendStatus(int status) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.status = status;
}

void resetAppleEventsForTesting() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sent.clear();
    s.status = 0;
}

}  // namespace platform::desktop
