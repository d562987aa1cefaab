#pragma once

#include <optional>

// The system's check of whether this program may listen to HID input (Input Monitoring), as a
// program finds it: looked up at run time, missing on systems older than the check. The simulated
// desktop decides the answers; tests set them.
namespace platform::hid::hidaccess {

inline constexpr int kRequestTypePostEvent = 0;
inline constexpr int kRequestTypeListenEvent = 1;
inline constexpr int kAccessGranted = 0;
inline constexpr int kAccessDenied = 1;
inline constexpr int kAccessUnknown = 2;

// The access state for the request type; nothing when the running system has no such check.
std::optional<int> checkAccess(int requestType);
// Asks the system for access (it asks the user when undecided); whether access is granted, or
// nothing when the system has no such request.
std::optional<bool> requestAccess(int requestType);

// Test side.
void setAccessFunctionsAvailable(bool available);
void setListenEventAccess(int state);
// What the user answers when the system asks (undecided state only): granted or denied.
void setAnswerToRequest(bool grant);
int requestCount();
void resetForTesting();

}  // namespace platform::hid::hidaccess
