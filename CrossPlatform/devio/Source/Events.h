#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

namespace detail {
// Hand-off to the run-loop queue of the facade's manager (defined with the facade). Without a
// manager the call is dropped.
void enqueue_for_runloop(std::function<void()> call, void* subscriber, void* producer, std::string name);
void remove_runloop_events(void* subscriber, void* producer);
// Removes every waiting call of one subscriber, whoever queued it, and waits for a call of that
// subscriber that is running on another thread to return.
void remove_runloop_events_of_subscriber(void* subscriber);
}  // namespace detail

// Raises events of interface T to immediate and queued subscribers.
template <class T>
class Producer {
public:
    Producer() = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    virtual ~Producer() = default;

    virtual bool manual_subscribe(T* subscriber, Delivery delivery) {
        if (delivery != Delivery::Queued && delivery != Delivery::Immediate) return true;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            if (set_for(delivery).count(subscriber)) return true;
        }
        if (!on_subscribe(subscriber)) return false;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        set_for(delivery).insert(subscriber);
        on_subscription_added(subscriber, delivery);
        return true;
    }

    virtual void manual_unsubscribe(T* subscriber) {
        bool wasImmediate, wasQueued;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            wasImmediate = immediate_.erase(subscriber) != 0;
        }
        if (wasImmediate) on_unsubscribe(subscriber);
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            wasQueued = queued_.erase(subscriber) != 0;
        }
        if (!wasQueued) return;
        on_unsubscribe(subscriber);
        detail::remove_runloop_events(subscriber, producer_key());
    }

    // `name` names the event; each queued call keeps a copy of it for diagnostics.
    virtual void produce(std::function<void(T*)> call, const char* name) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (immediate_.empty() && queued_.empty()) return;
        // Snapshots: a handler may unsubscribe (itself or another subscriber) on this thread; a
        // subscriber that left before its turn is skipped.
        const Snapshot immediate(immediate_);
        for (T* s : immediate)
            if (immediate_.count(s)) call(s);
        const Snapshot queued(queued_);
        for (auto it = queued.begin(); it != queued.end(); ++it) {
            T* s = *it;
            if (!queued_.count(s)) continue;
            // The last queued subscriber takes the call itself instead of a copy of it.
            if (it + 1 == queued.end())
                detail::enqueue_for_runloop([call = std::move(call), s] { call(s); }, s, producer_key(), name);
            else
                detail::enqueue_for_runloop([call, s] { call(s); }, s, producer_key(), name);
        }
    }

    virtual int subscriptions_total() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return static_cast<int>(immediate_.size() + queued_.size());
    }

    virtual bool on_subscribe(T*) { return true; }
    virtual void on_subscription_added(T*, Delivery) {}
    virtual void on_unsubscribe(T*) {}

    // Opaque key by which the run-loop queue finds this producer's entries.
    void* producer_key() { return &queued_; }

protected:
    std::set<T*>& set_for(Delivery d) { return d == Delivery::Immediate ? immediate_ : queued_; }

    // A copy of a subscriber set that needs no allocation for the few subscribers an event has.
    class Snapshot {
      public:
        explicit Snapshot(const std::set<T*>& from) : size_(from.size()) {
            if (size_ > kInline) many_.assign(from.begin(), from.end());
            else std::copy(from.begin(), from.end(), few_.begin());
        }
        T* const* begin() const { return size_ > kInline ? many_.data() : few_.data(); }
        T* const* end() const { return begin() + size_; }

      private:
        static constexpr std::size_t kInline = 4;
        std::size_t size_;
        std::array<T*, kInline> few_{};
        std::vector<T*> many_;
    };

    std::set<T*> immediate_;
    std::set<T*> queued_;
    std::recursive_mutex lock_;
};

// Listens to events of interface T. See THREADING.md: a subscriber whose handlers use members of a
// derived class calls unsubscribe_all() first thing in that class's destructor; ~Subscriber only
// repeats it as a safety net, when the derived members are already gone.
template <class T>
class Subscriber : public T {
public:
    Subscriber() = default;
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    virtual ~Subscriber() { unsubscribe_all(); }

    // Ends every subscription of this subscriber. When it returns, no handler of it runs on any
    // other thread and none will: immediate deliveries in progress have finished (the producer's
    // lock is taken to leave), queued calls are gone from the run-loop queue, and a queued call
    // already running on the main thread has returned. Safe to call more than once, and from a
    // handler of this subscriber (it does not wait for itself).
    void unsubscribe_all() {
        std::set<std::weak_ptr<Producer<T>>, std::owner_less<std::weak_ptr<Producer<T>>>> producers;
        {
            std::lock_guard<std::mutex> guard(subscriptions_lock_);
            producers.swap(producers_);
        }
        for (const auto& weak : producers) {
            if (auto p = weak.lock()) p->manual_unsubscribe(static_cast<T*>(this));
        }
        // Also reaches calls queued by producers that are already gone.
        detail::remove_runloop_events_of_subscriber(static_cast<T*>(this));
    }

    template <class X>
    bool subscribe(const std::shared_ptr<X>& object, Delivery delivery, std::string = {}) {
        auto producer = cast(object);
        if (!producer) {
            set_error(ERR_CAST, 0, errtext::SUBSCRIBE_CAST);
            return false;
        }
        std::weak_ptr<Producer<T>> weak = producer;
        {
            std::lock_guard<std::mutex> guard(subscriptions_lock_);
            if (producers_.count(weak)) return true;
        }
        if (!producer->manual_subscribe(static_cast<T*>(this), delivery)) return false;
        std::lock_guard<std::mutex> guard(subscriptions_lock_);
        producers_.insert(weak);
        return true;
    }

    template <class X>
    void unsubscribe(const std::shared_ptr<X>& object) {
        auto producer = cast(object);
        if (!producer) return;
        std::weak_ptr<Producer<T>> weak = producer;
        {
            std::lock_guard<std::mutex> guard(subscriptions_lock_);
            if (!producers_.count(weak)) return;
        }
        producer->manual_unsubscribe(static_cast<T*>(this));
        std::lock_guard<std::mutex> guard(subscriptions_lock_);
        producers_.erase(weak);
    }

private:
    template <class X>
    static std::shared_ptr<Producer<T>> cast(const std::shared_ptr<X>& object) {
        if (!object) return nullptr;
        auto* p = dynamic_cast<Producer<T>*>(object.get());
        if (!p) return nullptr;
        // Shares the ownership of the object that was passed in.
        return std::shared_ptr<Producer<T>>(object, p);
    }

    std::mutex subscriptions_lock_;
    std::set<std::weak_ptr<Producer<T>>, std::owner_less<std::weak_ptr<Producer<T>>>> producers_;
};

// Ends the subscriptions of several Subscriber bases of one object, in the order listed:
//     ~Host() override { devio::unsubscribe_all<IDevice::Report, IDevice::Connect>(*this); }
template <class... Events, class Self>
void unsubscribe_all(Self& self) {
    (static_cast<Subscriber<Events>&>(self).unsubscribe_all(), ...);
}

}  // namespace devio
