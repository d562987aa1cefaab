#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace Velmora::VDeviceMgr {

// A worker thread that runs the events queued for one subscriber, in the order they came. Stopping
// lets a running event finish and drops the rest.
class VProducerQueue {
  public:
    using Event = std::function<void()>;

    VProducerQueue();
    ~VProducerQueue();
    VProducerQueue(const VProducerQueue&) = delete;
    VProducerQueue& operator=(const VProducerQueue&) = delete;

    void enqueue_event(Event fn);
    // Idempotent: a second call finds no worker and returns at once.
    void stop();
    bool isStopping();

  private:
    void event_thread();

    std::list<Event> pending_;
    bool stop_ = false;
    std::condition_variable wake_;
    std::mutex mutex_;
    std::thread worker_;
};

}  // namespace Velmora::VDeviceMgr
