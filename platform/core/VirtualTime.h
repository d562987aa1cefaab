#pragma once

#include <chrono>

namespace platform {

// Lets a whole program run on a virtual clock: when the main run loop has found nothing to do for
// `settle` of real time (so other threads have had their chance to post work), it moves the virtual
// clock on to its next timer instead of waiting. Zero (the default) leaves advancing to the caller.
void setMainLoopAdvancesVirtualTimeWhenIdle(std::chrono::milliseconds settle);

}  // namespace platform
