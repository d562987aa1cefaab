#pragma once

#include <cstdint>

namespace platform {

// SIGTERM, SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal closed, the session ended) end a
// program in order instead of killing it. A program routes them first thing in main; a signal that
// arrives before the program can end in order is remembered and handed over once it can, and one that
// arrives once its ordered end has begun is ignored (the end is already on its way, and what a handler
// would touch may be gone). SIGINT or SIGHUP ignored by the parent stays ignored.

// Installs the handlers (once per process; later calls answer whether the first one succeeded).
bool routeTerminationSignals();

// From now on each signal calls `handler` on the thread that watches for signals; a signal that
// came before is handed over at once, on the calling thread. Null forgets the handler (signals are
// remembered again).
void setTerminationHandler(void (*handler)());

// The ordered end has begun: signals are ignored from now on. Returns once no handler call is under
// way, so what the handler reaches may be taken down after it.
void ignoreTerminationSignals();

// A descriptor that turns readable at the first termination signal and stays so (for a program that
// waits in poll rather than on a run loop); -1 when the signals are not routed.
int terminationSignalDescriptor();
// Whether a termination signal has arrived since the handlers were installed.
bool terminationSignalled();
// How many termination signals the watching thread has seen, handled or ignored (tests wait for it).
std::uint64_t terminationSignalsSeen();

}  // namespace platform
