#include "platform/hid/HIDAccess.h"

#include <mutex>

namespace platform::hid::hidaccess {

namespace {

struct State {
    std::mutex mutex;
    bool available = true;
    int listen = kAccessGranted;
    bool answer = true;
    int requests = 0;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::optional<int> checkAccess(int requestType) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.available) return std::nullopt;
    // Posting events is not what the desktop restricts here.
    return requestType == kRequestTypeListenEvent ? s.listen : kAccessGranted;
}

std::optional<bool> requestAccess(int requestType) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.available) return std::nullopt;
    if (requestType != kRequestTypeListenEvent) return true;
    ++s.requests;
    // Only an undecided state makes the system ask; a decision stands until the user changes it.
    if (s.listen == kAccessUnknown) s.listen = s.answer ? kAccessGranted : kAccessDenied;
    return s.listen == kAccessGranted;
}

void setAccessFunctionsAvailable(bool available) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.available = available;
}

void setListenEventAccess(int value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.listen = value;
}

void setAnswerToRequest(bool grant) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.answer = grant;
}

int requestCount() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.requests;
}

void resetForTesting() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.available = true;
    s.listen = kAccessGranted;
    s.answer = true;
    s.requests = 0;
}

}  // namespace platform::hid::hidaccess
