#pragma once

#include <functional>
#include <string>

namespace platform {

class DistributedNotificationCenter;

// Opening an application that runs already reopens the running copy: the new start asks it over
// the session bus (and then quits), and the running copy asks its application delegate on its
// main loop (Application::reopen), telling whether it shows a window.
class ReopenRequests {
  public:
    static constexpr const char* kRequestName = "platform.application.reopen";

    // Answers the requests for `bundleIdentifier` on `center` while the object lives.
    ReopenRequests(DistributedNotificationCenter& center, std::string bundleIdentifier,
                   std::function<bool()> hasVisibleWindows);
    ~ReopenRequests();
    ReopenRequests(const ReopenRequests&) = delete;
    ReopenRequests& operator=(const ReopenRequests&) = delete;

    // From a new start: asks the running copy of `bundleIdentifier` to reopen; false when the
    // request cannot be sent.
    static bool request(DistributedNotificationCenter& center, const std::string& bundleIdentifier);

  private:
    DistributedNotificationCenter& center_;
};

}  // namespace platform
