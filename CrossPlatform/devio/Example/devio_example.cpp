// Example host of the device library: the main loop drains the run-loop queue while a library
// timer fires and a worker thread raises events; every queued handler runs on the main thread.
#include <cstdio>
#include <thread>

#include "CDevio.h"
#include "RunLoopHost.h"
#include "Timer.h"
#include "platform/core/RunLoop.h"

namespace {

class Ticker {
public:
    virtual ~Ticker() = default;
    virtual void onTick(int) {}
};

class TickSource : public devio::Producer<Ticker> {
public:
    void tick(int n) {
        produce([n](Ticker* s) { s->onTick(n); }, "TickSource::Ticker::onTick");
    }
};

struct Listener : devio::Subscriber<Ticker>, devio::Subscriber<devio::ITimer::TimerEvent> {
    std::shared_ptr<devio::Timer> timer;
    int fired = 0;
    void onTick(int n) override {
        std::printf("main loop: event %d from the worker thread (on main thread: %s)\n", n,
                    platform::RunLoop::isMainThread() ? "yes" : "no");
    }
    void onTimerEvent(int id) override {
        ++fired;
        std::printf("main loop: timer %d fired (%d of 3)\n", id, fired);
        if (fired < 3)
            timer->start(200);
        else
            platform::RunLoop::main()->stop();
    }
};

}  // namespace

int main() {
    std::printf("devio example: host main loop with a library timer and a worker thread\n");
    devio::RunLoopHost host;
    host.attach();

    auto source = std::make_shared<TickSource>();
    auto timer = std::make_shared<devio::Timer>(7);
    Listener listener;
    listener.timer = timer;
    listener.devio::Subscriber<Ticker>::subscribe(source, devio::Delivery::Queued);
    listener.devio::Subscriber<devio::ITimer::TimerEvent>::subscribe(timer, devio::Delivery::Queued);

    std::thread worker([source] {
        for (int i = 1; i <= 3; ++i) {
            source->tick(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    timer->start(200);
    platform::RunLoop::main()->run();
    worker.join();
    std::printf("devio example: %lu run-loop signals handled, done\n", host.signals());
    devio::cdevio.shutdown();
    return 0;
}
