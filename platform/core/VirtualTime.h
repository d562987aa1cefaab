#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace platform {

// Lets a whole program run on a virtual clock: when the main run loop has found nothing to do for
// `settle` of real time and no other thread of the process runs or waits for a processor or the
// disk (so work they were handed has reached the main loop, however busy the machine), it moves the
// virtual clock on to its next timer instead of waiting. Zero (the default) leaves advancing to the
// caller. The loop waits 5 s at most for threads at work in one stretch, and for any one thread until
// that thread has gone quiet (seen asleep at four steps of the clock in a row, and asleep without a
// break as long as it was waited for) 5 s in all, or until it has used 0.5 s of processor time in
// those waits; a thread past that is not waited for any more (the clock moves on beside it): one that
// never stops, that works and naps briefly, or that sleeps briefly between stretches of work, costs
// that wait once.
void setMainLoopAdvancesVirtualTimeWhenIdle(std::chrono::milliseconds settle);
// Tests: called on the main loop's thread once it has found no other thread at work, just before it
// decides to move virtual time on (work handed over at that moment). Empty: none.
void setAfterIdleLookForTesting(std::function<void()> hook);
// Tests: how long the idle main loop waits for other threads at work before it stops waiting for
// them (zero: the 5 s of a program), the processor time a thread may use in those waits (zero: the
// 0.5 s of a program), a function called on its thread each time that wait runs out (with the threads
// no longer waited for), and `waited` called at each look that finds threads it waits for at work
// (with those threads). Also forgets what it knew of the threads.
void setBusyThreadWaitForTesting(std::chrono::milliseconds cap, std::chrono::milliseconds computing,
                                 std::function<void(const std::vector<long>&)> ranOut,
                                 std::function<void(const std::vector<long>&)> waited);

// While one lives, the main loop does not move virtual time on when idle: work on another thread that
// the main loop waits for with a time-out on the platform clock (a scan of another application)
// finishes first, however long a busy machine takes for it. Real time is not affected.
class VirtualTimeHold {
  public:
    VirtualTimeHold();
    ~VirtualTimeHold();
    VirtualTimeHold(const VirtualTimeHold&) = delete;
    VirtualTimeHold& operator=(const VirtualTimeHold&) = delete;
};

}  // namespace platform
