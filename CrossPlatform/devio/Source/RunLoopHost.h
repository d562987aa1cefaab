#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Events.h"
#include "IDeviceManager.h"
#include "platform/core/RunLoop.h"

namespace devio {

// Host side of the run-loop queue: takes RunLoopEvent immediately, and for every signal schedules
// one block on the host's loop that runs exactly one queued call. While suspended, signals are
// counted and replayed on resume, so none is lost.
class RunLoopHost : public Subscriber<IDeviceManager::RunLoopEvent> {
public:
    explicit RunLoopHost(std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::main());
    ~RunLoopHost() override;

    // Subscribes to the facade's manager; call before any queued subscription.
    bool attach();
    void suspend();
    void resume();
    unsigned long signals() const { return signals_.load(); }

    void onRunLoopEvent() override;

private:
    std::shared_ptr<platform::RunLoop> loop_;
    std::mutex mutex_;
    bool suspended_ = false;
    unsigned long counted_ = 0;
    std::atomic<unsigned long> signals_{0};
};

}  // namespace devio
