#include "platform/core/Timer.h"

#include <map>
#include <vector>

namespace platform {

namespace {
// Repeating timers with no interval would spin the loop; they get the smallest period instead.
constexpr Clock::duration kMinimumRepeat = std::chrono::microseconds(100);
}  // namespace

std::shared_ptr<Timer> Timer::scheduled(duration interval, bool repeats, Block block) {
    return scheduledOn(RunLoop::current(), interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledOn(const std::shared_ptr<RunLoop>& loop, duration interval,
                                          bool repeats, Block block) {
    if (interval < duration::zero()) interval = duration::zero();
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
    std::lock_guard<std::mutex> lock(timer->mutex_);
    timer->loop_ = loop;
    const auto period = repeats ? std::max(interval, kMinimumRepeat) : duration::zero();
    timer->id_ = loop->addTimer(
        interval, [timer] { timer->onFire(); }, period);
    return timer;
}

void Timer::onFire() {
    if (!valid_) return;
    // Copies: the block may invalidate the timer, which drops the block, its target and the
    // loop's hold on the timer.
    auto keep = shared_from_this();
    Block block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        block = block_;
    }
    if (!repeats_) invalidate();
    if (block) block(*this);
}

void Timer::fire() {
    if (!valid_) return;
    onFire();
}

void Timer::invalidate() {
    if (!valid_.exchange(false)) return;
    std::shared_ptr<RunLoop> loop;
    RunLoop::TimerId id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_.lock();
        id = id_;
        id_ = 0;
        block_ = nullptr;  // releases the target now, as an invalid timer never fires again
    }
    if (loop && id) loop->cancelTimer(id);
}

namespace {
struct PendingPerform {
    const void* target;
    std::string selector;
    RunLoop* loop;
    RunLoop::TimerId id;
};
std::mutex g_performMutex;
std::map<std::uint64_t, PendingPerform>& pendingPerforms() {
    static std::map<std::uint64_t, PendingPerform> pending;
    return pending;
}
std::uint64_t g_nextPerform = 1;
}  // namespace

void performAfterDelay(const void* target, const std::string& selector, Clock::duration delay,
                       std::function<void()> block) {
    auto loop = RunLoop::current();
    std::lock_guard<std::mutex> lock(g_performMutex);
    const auto key = g_nextPerform++;
    auto id = loop->addTimer(delay, [key, block = std::move(block)] {
        {
            std::lock_guard<std::mutex> l(g_performMutex);
            if (!pendingPerforms().erase(key)) return;
        }
        block();
    });
    pendingPerforms()[key] = PendingPerform{target, selector, loop.get(), id};
}

void cancelPreviousPerformRequests(const void* target, const std::string& selector) {
    auto loop = RunLoop::current();
    std::vector<RunLoop::TimerId> cancelled;
    {
        std::lock_guard<std::mutex> lock(g_performMutex);
        std::erase_if(pendingPerforms(), [&](const auto& entry) {
            const auto& p = entry.second;
            if (p.target != target || p.loop != loop.get() || (!selector.empty() && p.selector != selector))
                return false;
            cancelled.push_back(p.id);
            return true;
        });
    }
    for (auto id : cancelled) loop->cancelTimer(id);
}

}  // namespace platform
