#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Mac/VornMgrUpdater/RequestInfo.h"

namespace platform {
class ApplicationDelegate;
}

namespace demalu {
class Demalu;
}

// The worker of one run: the check, or the download phase followed by the installation phase.
class UpdateThread {
  public:
    explicit UpdateThread(const demalu::RequestInfo& info);
    ~UpdateThread();

    bool hasEngine() const { return static_cast<bool>(updater_); }
    // Starts the run on its own thread; `done` runs on that thread once the run is over.
    void start(std::function<void()> done);
    // The run itself, on the calling thread.
    void main();
    void requestAbort();
    void join();

  private:
    std::unique_ptr<demalu::Demalu> updater_;
    std::thread thread_;
};
