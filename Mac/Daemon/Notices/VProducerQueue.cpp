#include "Notices/VProducerQueue.h"

namespace Velmora::VDeviceMgr {

VProducerQueue::VProducerQueue() : worker_([this] { event_thread(); }) {}

VProducerQueue::~VProducerQueue() { stop(); }

void VProducerQueue::enqueue_event(Event fn) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(fn));
    wake_.notify_all();
}

void VProducerQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    // A queue's own event stopping it cannot join itself; its worker leaves after that event.
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

bool VProducerQueue::isStopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

void VProducerQueue::event_thread() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        // The event stays listed while it runs, so the list is never seen empty mid-event.
        Event event = pending_.front();
        lock.unlock();
        event();
        lock.lock();
        if (!pending_.empty()) pending_.pop_front();
    }
}

}  // namespace Velmora::VDeviceMgr
