#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "Notices/VProducerQueue.h"

namespace Velmora::VDeviceMgr {

// 0 asks for delivery on a worker of the subscriber's own; any other value for delivery on the
// producing thread. Only a producer built with queued mode grants the former.
enum Delivery : int { kDeliveryQueued = 0, kDeliveryImmediate = 1 };

// The source side of an event interface T. Subscribers are held by plain pointer, never owned.
// Not locked: subscribing, unsubscribing and producing on one producer happen on one thread.
template <class T>
class VProducer {
  public:
    explicit VProducer(bool queuedMode = false) : queuedMode_(queuedMode) {}
    virtual ~VProducer() = default;
    VProducer(const VProducer&) = delete;
    VProducer& operator=(const VProducer&) = delete;

    virtual bool manual_subscribe(T* subscriber, Delivery delivery) {
        if (delivery != kDeliveryQueued || !queuedMode_) {
            if (immediate_.count(subscriber)) return true;
            if (!on_subscribe(subscriber)) return false;
            immediate_.insert(subscriber);
            return true;
        }
        if (queued_.count(subscriber)) return true;
        if (!on_subscribe(subscriber)) return false;
        queued_.emplace(subscriber, std::make_shared<VProducerQueue>());
        return true;
    }

    virtual void manual_unsubscribe(T* subscriber) {
        if (auto it = queued_.find(subscriber); it != queued_.end()) {
            it->second->stop();
            queued_.erase(it);
            on_unsubscribe(subscriber);
        } else if (immediate_.erase(subscriber)) {
            on_unsubscribe(subscriber);
        }
    }

    // Applies fn to every subscriber: queued ones through their worker, the others here and now.
    virtual void produce(const std::function<void(T*)>& fn) {
        for (auto& [subscriber, queue] : queued_) {
            T* s = subscriber;
            queue->enqueue_event([fn, s] { fn(s); });
        }
        for (T* s : immediate_) fn(s);
    }

    bool isSubscribed(T* subscriber) const { return immediate_.count(subscriber) || queued_.count(subscriber); }

  protected:
    virtual bool on_subscribe(T*) { return true; }
    virtual void on_unsubscribe(T*) {}

  private:
    std::set<T*> immediate_;
    std::map<T*, std::shared_ptr<VProducerQueue>> queued_;
    bool queuedMode_;
};

// The sink side: derives from the event interface and implements its handlers. It remembers the
// producers it registered with and leaves those still alive when it goes.
template <class T>
class VSubscriber : public T {
  public:
    VSubscriber() = default;
    VSubscriber(const VSubscriber&) = delete;
    VSubscriber& operator=(const VSubscriber&) = delete;
    ~VSubscriber() override {
        for (const auto& weak : producers_)
            if (auto producer = weak.lock()) producer->manual_unsubscribe(this);
    }

    // `owner` is the producer's owner interface; false when it is empty, does not produce T, or
    // the producer refuses.
    template <class I>
    bool subscribe(const std::shared_ptr<I>& owner, Delivery delivery = kDeliveryImmediate) {
        auto producer = std::dynamic_pointer_cast<VProducer<T>>(owner);
        if (!producer) return false;
        if (producers_.count(producer)) return true;
        if (!producer->manual_subscribe(this, delivery)) return false;
        producers_.insert(producer);
        return true;
    }

    template <class I>
    void unsubscribe(const std::shared_ptr<I>& owner) {
        auto producer = std::dynamic_pointer_cast<VProducer<T>>(owner);
        if (!producer) return;
        auto it = producers_.find(producer);
        if (it == producers_.end()) return;
        producer->manual_unsubscribe(this);
        producers_.erase(it);
    }

  private:
    std::set<std::weak_ptr<VProducer<T>>, std::owner_less<std::weak_ptr<VProducer<T>>>> producers_;
};

}  // namespace Velmora::VDeviceMgr
