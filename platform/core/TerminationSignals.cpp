#include "platform/core/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/core/Log.h"

namespace platform {

namespace {

// Only atomics and descriptors: the watching thread outlives main(), so nothing it reads may have a
// destructor that the exit handlers run.
int g_wakePipe[2] = {-1, -1};    // signal handler -> watching thread
int g_noticePipe[2] = {-1, -1};  // written once at the first signal, never drained
std::atomic<void (*)()> g_handler{nullptr};
std::atomic<bool> g_ignoring{false};
std::atomic<bool> g_pending{false};  // came while no handler was set
std::atomic<bool> g_signalled{false};
std::atomic<int> g_inFlight{0};
std::atomic<std::uint64_t> g_seen{0};

void onSignal(int) {
    // Only async-signal-safe work here: the byte wakes the watching thread.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_wakePipe[1], &byte, 1);
    errno = saved;
}

// Hands a remembered signal to the handler, once, whoever gets there first.
void handOverPending() {
    if (g_ignoring.load()) return;
    if (auto handler = g_handler.load(); handler && g_pending.exchange(false)) handler();
}

void onSignalSeen() {
    if (!g_signalled.exchange(true)) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(g_noticePipe[1], &byte, 1);
    }
    g_inFlight.fetch_add(1);
    if (!g_ignoring.load()) {
        if (auto handler = g_handler.load()) {
            handler();
        } else {
            g_pending.store(true);
            handOverPending();  // a handler set meanwhile did not see the flag
        }
    }
    g_inFlight.fetch_sub(1);
    g_seen.fetch_add(1);
}

bool install() {
    if (::pipe2(g_wakePipe, O_CLOEXEC) != 0 || ::pipe2(g_noticePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log(LogLevel::Error, "cannot route termination signals (no pipe)");
        return false;
    }
    ::fcntl(g_wakePipe[1], F_SETFL, O_NONBLOCK);  // a full pipe drops a signal, never blocks the handler
    std::thread([] {
        char buf[64];
        for (;;) {
            const ssize_t n = ::read(g_wakePipe[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) onSignalSeen();
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // A shell starts a background job with Ctrl-C ignored, and nohup a program with hang-ups
        // ignored: an ignore handed down stays. SIGTERM is how a session or a service ends us, always.
        struct sigaction inherited {};
        if (signal != SIGTERM && ::sigaction(signal, nullptr, &inherited) == 0 &&
            inherited.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &sa, nullptr) != 0) {
            log(LogLevel::Error, "cannot route termination signals");
            return false;
        }
    }
    return true;
}

}  // namespace

bool routeTerminationSignals() {
    static const bool installed = install();
    return installed;
}

void setTerminationHandler(void (*handler)()) {
    g_handler.store(handler);
    g_ignoring.store(false);
    handOverPending();
}

void ignoreTerminationSignals() {
    g_ignoring.store(true);
    while (g_inFlight.load() != 0) std::this_thread::yield();
}

int terminationSignalDescriptor() {
    return g_noticePipe[0];
}

bool terminationSignalled() {
    return g_signalled.load();
}

std::uint64_t terminationSignalsSeen() {
    return g_seen.load();
}

}  // namespace platform
