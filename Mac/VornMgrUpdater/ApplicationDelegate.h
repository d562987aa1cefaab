#pragma once

#include <memory>

#include "platform/core/Application.h"

class UpdateThread;

namespace platform {
struct DistributedNotification;
}

// Listens for the caller's abort request while the worker runs, and ends the application when the
// worker is through. A termination signal aborts the worker's download (which removes what it wrote)
// and ends the application once the worker has stopped.
class ApplicationDelegate : public platform::ApplicationDelegate {
  public:
    explicit ApplicationDelegate(std::unique_ptr<UpdateThread> thread);
    ~ApplicationDelegate() override;

    void applicationDidFinishLaunching() override;
    TerminateReply applicationShouldTerminateOnSignal() override;
    void applicationWillTerminate() override;
    void velmoraUpdateRequestNotification(const platform::DistributedNotification& notification);

  private:
    std::unique_ptr<UpdateThread> updateThread_;
};
