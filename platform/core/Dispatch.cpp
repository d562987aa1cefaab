#include "platform/core/Dispatch.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "platform/core/RunLoop.h"

namespace platform {

namespace {

// Starts a detached thread that runs its own run loop for the rest of the process (or until the
// loop is stopped) and answers that loop.
std::shared_ptr<RunLoop> startLoopThread() {
    std::promise<std::shared_ptr<RunLoop>> ready;
    auto result = ready.get_future();
    std::thread([ready = std::move(ready)]() mutable {
        auto loop = RunLoop::current();
        ready.set_value(loop);
        loop->run();
    }).detach();
    return result.get();
}

// Timers of the global queues wait here and hand their blocks to the pool when due.
std::shared_ptr<RunLoop> sharedTimerLoop() {
    static std::shared_ptr<RunLoop> loop = startLoopThread();
    return loop;
}

class MainQueue final : public DispatchQueue {
  public:
    MainQueue() : DispatchQueue("com.apple.main-thread") {}
    void async(Block block) override { RunLoop::main()->perform(std::move(block)); }
    bool isCurrent() const override { return RunLoop::isMainThread(); }

  private:
    std::shared_ptr<RunLoop> timerLoop() const override { return RunLoop::main(); }
    bool runsOnTimerLoop() const override { return true; }
};

class SerialQueue final : public DispatchQueue {
  public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)) {
        std::promise<std::pair<std::shared_ptr<RunLoop>, std::thread::id>> ready;
        auto result = ready.get_future();
        thread_ = std::thread([ready = std::move(ready)]() mutable {
            auto loop = RunLoop::current();
            ready.set_value({loop, std::this_thread::get_id()});
            loop->run();
        });
        std::tie(loop_, threadId_) = result.get();
    }
    ~SerialQueue() override {
        // Blocks queued before the end still run; the loop stops after them.
        auto loop = loop_;
        loop->perform([loop] { loop->stop(); });
        if (std::this_thread::get_id() == threadId_)
            thread_.detach();  // the last holder let go inside one of the queue's own blocks
        else
            thread_.join();
    }
    void async(Block block) override { loop_->perform(std::move(block)); }
    bool isCurrent() const override { return std::this_thread::get_id() == threadId_; }

  private:
    std::shared_ptr<RunLoop> timerLoop() const override { return loop_; }
    bool runsOnTimerLoop() const override { return true; }
    std::thread thread_;
    std::shared_ptr<RunLoop> loop_;
    std::thread::id threadId_;
};

class GlobalQueue;
thread_local const GlobalQueue* t_currentGlobal = nullptr;

// Worker pool of the global queues: blocks of a higher priority are taken first, FIFO within
// one priority.
class Pool {
  public:
    static std::shared_ptr<Pool> instance() {
        static std::shared_ptr<Pool> pool = start();
        return pool;
    }
    void push(int priority, const GlobalQueue* queue, DispatchQueue::Block block) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lanes_[priority].push_back({queue, std::move(block)});
        }
        cv_.notify_one();
    }

  private:
    struct Item {
        const GlobalQueue* queue;
        DispatchQueue::Block block;
    };
    static std::shared_ptr<Pool> start() {
        auto pool = std::make_shared<Pool>();
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        // Workers keep the pool alive past static destruction, so late blocks never touch a
        // destroyed queue.
        for (unsigned i = 0; i < n; ++i) std::thread([pool] { pool->work(); }).detach();
        return pool;
    }
    void work() {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] {
                    for (auto& lane : lanes_)
                        if (!lane.empty()) return true;
                    return false;
                });
                for (auto& lane : lanes_) {
                    if (lane.empty()) continue;
                    item = std::move(lane.front());
                    lane.pop_front();
                    break;
                }
            }
            t_currentGlobal = item.queue;
            if (item.block) item.block();
            t_currentGlobal = nullptr;
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::array<std::deque<Item>, 4> lanes_;
};

class GlobalQueue final : public DispatchQueue {
  public:
    GlobalQueue(QueuePriority p, std::string label)
        : DispatchQueue(std::move(label)), priority_(static_cast<int>(p)) {}
    void async(Block block) override { Pool::instance()->push(priority_, this, std::move(block)); }
    bool isCurrent() const override { return t_currentGlobal == this; }

  private:
    std::shared_ptr<RunLoop> timerLoop() const override { return sharedTimerLoop(); }
    bool runsOnTimerLoop() const override { return false; }
    int priority_;
};

}  // namespace

DispatchQueue& DispatchQueue::main() {
    static std::shared_ptr<DispatchQueue> queue = std::make_shared<MainQueue>();
    return *queue;
}

DispatchQueue& DispatchQueue::global(QueuePriority priority) {
    static const std::array<std::shared_ptr<DispatchQueue>, 4> queues = {
        std::make_shared<GlobalQueue>(QueuePriority::High, "com.apple.root.user-initiated-qos"),
        std::make_shared<GlobalQueue>(QueuePriority::Default, "com.apple.root.default-qos"),
        std::make_shared<GlobalQueue>(QueuePriority::Low, "com.apple.root.utility-qos"),
        std::make_shared<GlobalQueue>(QueuePriority::Background, "com.apple.root.background-qos"),
    };
    return *queues[static_cast<std::size_t>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

void DispatchQueue::asyncAfter(duration delay, Block block) {
    // The timer holds the queue, so a queue released by its owner still runs its delayed blocks.
    auto self = shared_from_this();
    if (runsOnTimerLoop()) {
        timerLoop()->addTimer(delay, [self, block = std::move(block)] { block(); });
    } else {
        timerLoop()->addTimer(delay, [self, block = std::move(block)] { self->async(block); });
    }
}

void DispatchQueue::sync(const Block& block) {
    if (isCurrent()) {
        block();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        block();
        done.set_value();
    });
    finished.wait();
}

struct DispatchTimer::State {
    std::shared_ptr<DispatchQueue> queue;
    Block handler;
    std::mutex mutex;
    RunLoop::TimerId id = 0;
    duration interval{};
    duration leeway{};
    std::atomic<bool> cancelled{false};
    // Counts schedules, so a firing of an earlier schedule that is already queued is dropped.
    std::atomic<std::uint64_t> generation{0};
};

DispatchTimer::DispatchTimer(DispatchQueue& queue, Block handler) : state_(std::make_shared<State>()) {
    state_->queue = queue.shared_from_this();
    state_->handler = std::move(handler);
}

DispatchTimer::~DispatchTimer() {
    cancel();
}

void DispatchTimer::schedule(duration start, duration interval, duration leeway) {
    auto s = state_;
    if (s->cancelled) return;
    auto loop = s->queue->timerLoop();
    const bool direct = s->queue->runsOnTimerLoop();
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->id) loop->cancelTimer(s->id);
    s->interval = interval;
    s->leeway = leeway;
    const auto generation = ++s->generation;
    std::weak_ptr<State> weak = s;
    auto fire = [weak, generation] {
        auto st = weak.lock();
        if (!st || st->cancelled || st->generation != generation) return;
        st->handler();
    };
    s->id = loop->addTimer(start, direct ? RunLoop::Block(fire) : RunLoop::Block([weak, fire] {
                               if (auto st = weak.lock()) st->queue->async(fire);
                           }),
                           interval);
}

void DispatchTimer::cancel() {
    auto s = state_;
    if (s->cancelled.exchange(true)) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->id) s->queue->timerLoop()->cancelTimer(s->id);
    s->id = 0;
}

bool DispatchTimer::isCancelled() const {
    return state_->cancelled;
}

DispatchTimer::duration DispatchTimer::interval() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->interval;
}

DispatchTimer::duration DispatchTimer::leeway() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->leeway;
}

}  // namespace platform
