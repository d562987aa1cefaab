#include "platform/core/RunLoop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/VirtualTime.h"

namespace platform {

namespace {
const std::thread::id g_mainThread = std::this_thread::get_id();

std::atomic<const RunLoop::TurnHooks*> g_turnHooks{nullptr};

// Brackets one pass with the hooks that were there when it began.
class TurnScope {
  public:
    TurnScope() : hooks_(g_turnHooks.load()) {
        if (hooks_) hooks_->begin();
    }
    ~TurnScope() {
        if (hooks_) hooks_->end();
    }
    TurnScope(const TurnScope&) = delete;
    TurnScope& operator=(const TurnScope&) = delete;

  private:
    const RunLoop::TurnHooks* hooks_;
};

std::mutex g_loopsMutex;
// Never destroyed: a loop that another static (an observer of the notification centre) releases at
// exit still leaves the set.
std::set<RunLoop*>& liveLoops() {
    static auto* loops = new std::set<RunLoop*>();
    return *loops;
}
}  // namespace

void RunLoopSource::signal() {
    signalled_.store(true);
    std::lock_guard<std::mutex> lock(loopsMutex_);
    for (RunLoop* loop : loops_) loop->sourceSignalled();
}

RunLoop::RunLoop() {
    std::lock_guard<std::mutex> lock(g_loopsMutex);
    liveLoops().insert(this);
}

RunLoop::~RunLoop() {
    {
        std::lock_guard<std::mutex> lock(g_loopsMutex);
        liveLoops().erase(this);
    }
    for (const auto& s : sources_) {
        std::lock_guard<std::mutex> lock(s->loopsMutex_);
        s->loops_.erase(this);
    }
}

std::shared_ptr<RunLoop> RunLoop::main() {
    static std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

bool RunLoop::isMainThread() {
    return std::this_thread::get_id() == g_mainThread;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    if (isMainThread()) return main();
    thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

void RunLoop::setTurnHooks(const TurnHooks* hooks) {
    g_turnHooks.store(hooks);
}

void RunLoop::wakeAll() {
    std::lock_guard<std::mutex> lock(g_loopsMutex);
    for (RunLoop* loop : liveLoops()) loop->wake();
}

// Only the first wake of a pass notifies: a loop already woken was notified then and will find
// whatever arrives meanwhile in its next pass, so later ones would only cost a futex call each
// (and wake a sleeper that takes our lock just as we need it).
void RunLoop::perform(Block block) {
    bool alreadyWoken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.push_back(std::move(block));
        alreadyWoken = std::exchange(woken_, true);
    }
    if (!alreadyWoken) cv_.notify_all();
}

void RunLoop::wake() {
    bool alreadyWoken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alreadyWoken = std::exchange(woken_, true);
    }
    if (!alreadyWoken) cv_.notify_all();
}

void RunLoop::sourceSignalled() {
    wake();
}

RunLoop::TimerId RunLoop::addTimer(duration delay, Block block, duration interval) {
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextTimerId_++;
        const auto deadline = clockPtr()->now() + std::max(delay, duration::zero());
        timers_[id] = Timer{deadline, interval, std::make_shared<Block>(std::move(block))};
        deadlines_.emplace(deadline, id);
        woken_ = true;
    }
    cv_.notify_all();
    return id;
}

void RunLoop::cancelTimer(TimerId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    deadlines_.erase({it->second.deadline, id});
    timers_.erase(it);
}

bool RunLoop::hasTimer(TimerId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.count(id) != 0;
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source) {
    if (!source) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sources_.insert(source);
    }
    {
        std::lock_guard<std::mutex> lock(source->loopsMutex_);
        source->loops_.insert(this);
    }
    if (source->isSignalled()) wake();
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source) {
    if (!source) return;
    {
        std::lock_guard<std::mutex> lock(source->loopsMutex_);
        source->loops_.erase(this);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.erase(source);
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        woken_ = true;
    }
    cv_.notify_all();
}

std::size_t RunLoop::pendingBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

void RunLoop::resetForTesting() {
    std::set<std::shared_ptr<RunLoopSource>> sources;
    std::deque<Block> blocks;
    decltype(timers_) timers;  // dropped blocks may own objects whose destructors take other locks
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks.swap(blocks_);
        timers.swap(timers_);
        deadlines_.clear();
        sources.swap(sources_);
        stopRequested_ = false;
        woken_ = false;
    }
    for (const auto& s : sources) {
        std::lock_guard<std::mutex> lock(s->loopsMutex_);
        s->loops_.erase(this);
    }
}

void RunLoop::discardPending() {
    // Bounded: a block that queues another each time it is dropped must not keep the exit waiting.
    for (int round = 0; round < 100; ++round) {
        std::deque<Block> blocks;
        decltype(timers_) timers;  // dropped outside the lock: their destructors may queue more
        {
            std::lock_guard<std::mutex> lock(mutex_);
            blocks.swap(blocks_);
            timers.swap(timers_);
            deadlines_.clear();
        }
        if (blocks.empty() && timers.empty()) return;
    }
}

bool RunLoop::nextDeadline(Clock::time_point& out) const {
    if (deadlines_.empty()) return false;
    out = deadlines_.begin()->first;
    return true;
}

// Runs everything that is ready at this moment: due timers, signalled sources, then the blocks
// that were queued before this pass began. Callbacks run without the loop's lock.
bool RunLoop::handleReady() {
    TurnScope turn;
    bool any = false;
    // The time is read after the wake-up flag is cleared: a clock moved on before its wake-up
    // reached this loop is then seen in this pass, and one moved on later wakes the next wait.
    const auto clock = clockPtr();
    Clock::time_point now;

    std::vector<std::pair<TimerId, std::shared_ptr<Block>>> due;
    std::vector<std::shared_ptr<RunLoopSource>> ready;
    std::size_t blockCount;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = false;
        now = clock->now();
        // Those due, earliest first; a repeating one goes back at its next deadline, after now.
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const TimerId id = deadlines_.begin()->second;
            deadlines_.erase(deadlines_.begin());
            const auto it = timers_.find(id);
            due.emplace_back(id, it->second.block);
            if (it->second.interval > duration::zero()) {
                it->second.deadline = now + it->second.interval;
                deadlines_.emplace(it->second.deadline, id);
            } else {
                timers_.erase(it);
            }
        }
        for (const auto& s : sources_)
            if (s->isSignalled()) ready.push_back(s);
        blockCount = blocks_.size();
    }
    for (auto& entry : due) {
        (*entry.second)();
        any = true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopRequested_) return any;
    }
    for (auto& s : ready) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!sources_.count(s)) continue;  // removed by an earlier callback
        }
        if (!s->signalled_.exchange(false)) continue;
        s->handler_();
        any = true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopRequested_) return any;
    }
    for (std::size_t i = 0; i < blockCount; ++i) {
        Block block;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (blocks_.empty()) break;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        if (block) block();
        any = true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopRequested_) return any;
    }
    return any;
}

namespace {
using SteadyClock = std::chrono::steady_clock;
std::atomic<std::int64_t> g_idleSettleNs{0};
std::atomic<int> g_virtualTimeHolds{0};
// How long the idle main loop waits for other threads at work before it moves virtual time on all
// the same, in one stretch of looks and for any one thread over the run until that thread has gone
// quiet: neither a thread that never stops nor one that works and naps may stop the clock.
SteadyClock::duration g_othersBusyCap = std::chrono::seconds(5);
// The processor time any one thread may use in the loop's waits for it, over the run until it has
// gone quiet: a thread that computes for seconds is let go after half a second of it, not after 5 s of
// waiting, while one that waits for a processor or the disk on a busy machine uses none. A release
// build's own threads use far less; under the sanitizers the start-up's and the drawing's may use it
// up, and the clock then moves on beside them.
SteadyClock::duration g_othersWorkCap = std::chrono::milliseconds(500);
// Steps of the clock in a row that find a thread asleep before it counts as quiet: a worker asleep
// between the jobs it is handed, not one that naps briefly between stretches of work (seen asleep at
// one step). Looks that wait for another thread are not steps: a nap seen by several of them is one.
// It must also have slept, in a row, as long as the loop waited for it since it was last quiet (the
// whole wait, once that ran out): a worker that sleeps briefly between stretches of seconds of work
// does not get its wait back at every pause, while one handed short jobs does at once.
constexpr int kQuietSteps = 4;
// Since when the loop, idle, has found a thread it waits for at work, and its last look in that
// stretch (main thread only).
std::optional<SteadyClock::time_point> g_othersBusySince, g_lastBusyLook;
std::function<void()> g_afterIdleLook;  // main thread only
std::function<void(const std::vector<long>&)> g_busyCapRanOut;  // main thread only
std::function<void(const std::vector<long>&)> g_waitedForBusy;  // main thread only

// A thread of the process, told apart from a later one given the same id by its start time.
struct ThreadId {
    long tid;
    unsigned long long started;
    bool operator<(const ThreadId& other) const {
        return tid != other.tid ? tid < other.tid : started < other.started;
    }
};
// What the loop knows of another thread (main thread only).
struct ThreadRecord {
    SteadyClock::duration waited{};   // the loop's waits for it since it was last quiet
    SteadyClock::duration worked{};   // the processor time it used in them
    unsigned long long cpuTicks = 0;  // the processor time it had used at the last look
    bool held = false;                // the loop's last look waited for it
    bool waitedFor = true;            // false: the clock moves on beside it until it has gone quiet
    int asleepSteps = 0;              // steps of the clock in a row that found it asleep
    bool seen = false;                // by the present look
    bool asleep = false;              // at the present look
    // The first look of those asleep in a row (steps or not).
    std::optional<SteadyClock::time_point> asleepSince{};
};
// The threads of the process that the loop has seen (those that ended are dropped at each look).
std::map<ThreadId, ThreadRecord> g_threads;

// Looks at every other thread of the process: whether it runs, waits for a processor or waits for
// the disk (a page of the program read in), that is work that may still hand the main loop something
// to do at the present virtual time, however long a busy machine keeps it from running. Threads that
// sleep wait for something else to happen first. The threads the last look waited for are charged
// `sinceLastLook` and the processor time they used since; a thread at work whose charge reaches
// either cap (each one, with `stretchRanOut`) is no longer waited for and is gathered in `released`,
// those still waited for in `held`. Whether a thread at work is still waited for.
bool lookAtOtherThreads(SteadyClock::time_point now, SteadyClock::duration sinceLastLook, bool stretchRanOut,
                        std::vector<long>& released, std::vector<long>& held) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    const long self = ::syscall(SYS_gettid);
    for (auto& entry : g_threads) entry.second.seen = false;
    bool found = false;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        const long tid = std::atol(task->d_name);
        if (tid == self) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // the thread has ended
        char stat[512];
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // "<tid> (<name>) <state> ...": the name may hold anything, the last ')' ends it.
        const char* name = std::strrchr(stat, ')');
        if (!name || name[1] != ' ' || !name[2]) continue;
        const bool atWork = name[2] == 'R' || name[2] == 'D';
        // The processor time in user and kernel mode are the 14th and 15th fields, the start time
        // the 22nd (the state is the 3rd), all in clock ticks.
        unsigned long long cpuTicks = 0, started = 0;
        const char* field = name + 2;
        for (int n = 3; n < 22 && field; ++n) {
            if ((field = std::strchr(field, ' '))) ++field;
            if (field && (n + 1 == 14 || n + 1 == 15)) cpuTicks += std::strtoull(field, nullptr, 10);
        }
        if (field) started = std::strtoull(field, nullptr, 10);
        ThreadRecord& record = g_threads[ThreadId{tid, started}];
        record.seen = true;
        record.asleep = !atWork;
        if (std::exchange(record.held, false)) {
            record.waited += sinceLastLook;
            static const long ticksPerSecond = std::max(1L, ::sysconf(_SC_CLK_TCK));
            const std::chrono::duration<double> used(double(cpuTicks - std::min(cpuTicks, record.cpuTicks)) /
                                                     double(ticksPerSecond));
            // Counted in whole ticks: never more than the time between the looks.
            record.worked += std::min(sinceLastLook, std::chrono::duration_cast<SteadyClock::duration>(used));
        }
        record.cpuTicks = cpuTicks;
        if (!atWork) {
            if (!record.asleepSince) record.asleepSince = now;
            continue;
        }
        record.asleepSteps = 0;
        record.asleepSince.reset();
        if (!record.waitedFor) continue;
        if (stretchRanOut || record.waited >= g_othersBusyCap || record.worked >= g_othersWorkCap) {
            record.waitedFor = false;
            released.push_back(tid);
            static bool told = false;
            const auto ms = [](SteadyClock::duration d) {
                return static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
            };
            if (!std::exchange(told, true))
                logf(LogLevel::Warning,
                     "thread %ld kept virtual time waiting for %lld ms (%lld ms of it computing): the "
                     "clock no longer waits for it until it has gone quiet",
                     tid, ms(record.waited), ms(record.worked));
            continue;
        }
        record.held = true;
        held.push_back(tid);
        found = true;
    }
    ::closedir(tasks);
    std::erase_if(g_threads, [](const auto& entry) { return !entry.second.seen; });
    if (!found) {
        // A step of the clock: a thread asleep through enough of them in a row, and for as long as
        // it was waited for, is quiet, waited for again with its earlier waits forgiven.
        for (auto& entry : g_threads) {
            ThreadRecord& record = entry.second;
            if (!record.asleep || ++record.asleepSteps < kQuietSteps) continue;
            const auto owed = record.waitedFor ? record.waited : g_othersBusyCap;
            if (now - *record.asleepSince >= owed) record = ThreadRecord{.seen = true};
        }
    }
    return found;
}
}  // namespace

VirtualTimeHold::VirtualTimeHold() {
    g_virtualTimeHolds.fetch_add(1);
}

VirtualTimeHold::~VirtualTimeHold() {
    // The main loop looks again whether it may move the clock on.
    if (g_virtualTimeHolds.fetch_sub(1) == 1) RunLoop::main()->wake();
}

void setMainLoopAdvancesVirtualTimeWhenIdle(std::chrono::milliseconds settle) {
    g_idleSettleNs = std::chrono::duration_cast<std::chrono::nanoseconds>(settle).count();
}

void setAfterIdleLookForTesting(std::function<void()> hook) {
    g_afterIdleLook = std::move(hook);
}

void setBusyThreadWaitForTesting(std::chrono::milliseconds cap, std::chrono::milliseconds computing,
                                 std::function<void(const std::vector<long>&)> ranOut,
                                 std::function<void(const std::vector<long>&)> waited) {
    g_othersBusyCap = cap > std::chrono::milliseconds::zero() ? std::chrono::steady_clock::duration(cap)
                                                              : std::chrono::seconds(5);
    g_othersWorkCap = computing > std::chrono::milliseconds::zero()
                          ? std::chrono::steady_clock::duration(computing)
                          : std::chrono::milliseconds(500);
    g_busyCapRanOut = std::move(ranOut);
    g_waitedForBusy = std::move(waited);
    g_threads.clear();
    g_othersBusySince.reset();
    g_lastBusyLook.reset();
}

void RunLoop::waitUntil(Clock::time_point deadline, bool hasDeadline, std::chrono::nanoseconds realCap) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (woken_ || stopRequested_ || !blocks_.empty()) return;
    for (const auto& s : sources_)
        if (s->isSignalled()) return;
    auto wait = realCap;
    const auto c = clockPtr();
    VirtualClock* advancing = nullptr;
    if (hasDeadline && !c->isVirtual()) {
        auto untilDeadline = deadline - c->now();
        if (untilDeadline < wait) wait = std::chrono::duration_cast<std::chrono::nanoseconds>(untilDeadline);
    } else if (hasDeadline && isMainThread()) {
        const std::chrono::nanoseconds settle(g_idleSettleNs.load());
        if (settle > std::chrono::nanoseconds::zero() && settle < wait) {
            wait = settle;
            advancing = static_cast<VirtualClock*>(c.get());
        }
    }
    if (wait <= std::chrono::nanoseconds::zero()) return;
    const bool woken = cv_.wait_for(lock, wait, [this] { return woken_ || stopRequested_; });
    if (!advancing) return;
    if (woken || !blocks_.empty() || g_virtualTimeHolds.load() != 0) {
        g_othersBusySince.reset();
        g_lastBusyLook.reset();
        return;
    }
    lock.unlock();  // advancing wakes every loop, this one included
    const auto now = SteadyClock::now();
    std::vector<long> released, held;
    const bool busy =
        lookAtOtherThreads(now, g_lastBusyLook ? now - *g_lastBusyLook : SteadyClock::duration::zero(),
                           g_othersBusySince && now - *g_othersBusySince >= g_othersBusyCap, released, held);
    if (!released.empty() && g_busyCapRanOut) g_busyCapRanOut(released);
    if (busy) {
        if (!g_othersBusySince) g_othersBusySince = now;
        g_lastBusyLook = now;
        if (g_waitedForBusy) g_waitedForBusy(held);
        return;  // looks again after another settle
    }
    g_othersBusySince.reset();
    g_lastBusyLook.reset();
    if (g_afterIdleLook) g_afterIdleLook();
    // What another thread handed over while the others were looked at (it may have ended since)
    // comes first: the clock moves on only if nothing arrived, decided under the lock every hand-over
    // takes. The loops are woken once the lock is let go.
    lock.lock();
    if (woken_ || stopRequested_ || !blocks_.empty() || g_virtualTimeHolds.load() != 0) return;
    for (const auto& s : sources_)
        if (s->isSignalled()) return;
    const bool moved = advancing->moveTo(deadline);
    lock.unlock();
    if (moved) wakeAll();
}

void RunLoop::run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
    }
    running_ = true;
    for (;;) {
        handleReady();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                break;
            }
        }
        Clock::time_point deadline;
        bool has;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            has = nextDeadline(deadline);
        }
        waitUntil(deadline, has, std::chrono::hours(24));
    }
    running_ = false;
}

bool RunLoop::runOnce(duration maxWait) {
    running_ = true;
    bool any = handleReady();
    if (!any && maxWait > duration::zero()) {
        if (clockPtr()->isVirtual()) {
            runFor(maxWait);
            running_ = false;
            return true;
        }
        Clock::time_point deadline;
        bool has;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            has = nextDeadline(deadline);
        }
        waitUntil(deadline, has, std::chrono::duration_cast<std::chrono::nanoseconds>(maxWait));
        any = handleReady();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = false;
    }
    running_ = false;
    return any;
}

void RunLoop::runFor(duration span) {
    auto c = clockPtr();
    const auto end = c->now() + span;
    running_ = true;
    for (;;) {
        while (handleReady()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_) break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                break;
            }
        }
        if (c->now() >= end) break;
        Clock::time_point deadline;
        bool has;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            has = nextDeadline(deadline);
        }
        if (c->isVirtual()) {
            auto* vc = static_cast<VirtualClock*>(c.get());
            vc->advanceTo(has && deadline < end ? deadline : end);
        } else {
            auto target = has && deadline < end ? deadline : end;
            waitUntil(target, true, std::chrono::duration_cast<std::chrono::nanoseconds>(end - c->now()));
        }
    }
    running_ = false;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds realTimeout) {
    const auto realEnd = std::chrono::steady_clock::now() + realTimeout;
    running_ = true;
    bool ok = false;
    for (;;) {
        handleReady();
        if ((ok = predicate())) break;
        auto left = realEnd - std::chrono::steady_clock::now();
        if (left <= decltype(left)::zero()) break;
        Clock::time_point deadline;
        bool has;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            has = nextDeadline(deadline) && !clockPtr()->isVirtual();
        }
        // Short cap: the predicate may depend on state changed by other threads without a wake.
        waitUntil(deadline, has,
                  std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(left),
                           std::chrono::nanoseconds(std::chrono::milliseconds(2))));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = false;
    }
    running_ = false;
    return ok;
}

}  // namespace platform
