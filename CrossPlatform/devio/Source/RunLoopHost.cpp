#include "RunLoopHost.h"

#include "CDevio.h"

namespace devio {

RunLoopHost::RunLoopHost(std::shared_ptr<platform::RunLoop> loop) : loop_(std::move(loop)) {}

RunLoopHost::~RunLoopHost() {
    // Signals arrive on any thread and use the members below.
    unsubscribe_all();
}

bool RunLoopHost::attach() {
    std::shared_ptr<IDeviceManager> manager = cdevio;
    return subscribe(manager, Delivery::Immediate, "RunLoopHost");
}

void RunLoopHost::onRunLoopEvent() {
    ++signals_;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (suspended_) {
            ++counted_;
            return;
        }
    }
    loop_->perform([] { cdevio.call_event_from_runloop(); });
}

void RunLoopHost::suspend() {
    std::lock_guard<std::mutex> guard(mutex_);
    suspended_ = true;
}

void RunLoopHost::resume() {
    unsigned long n;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        suspended_ = false;
        n = counted_;
        counted_ = 0;
    }
    for (unsigned long i = 0; i < n; ++i) onRunLoopEvent();
}

}  // namespace devio
