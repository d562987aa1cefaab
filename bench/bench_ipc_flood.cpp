// Floods from another connection of the same user on the session bus, as any program of the session
// may send them, at a process that serves a named object and observes distributed notifications on
// its main loop (as the application does). The flooding connection runs through the bus daemon, exactly
// as another process's would: on a thread of its own, or in another process where this process's memory
// is measured beside it.
//
// - CallThroughput: 100,000 cheap calls kept 200 in flight, answers per second (what a cheap call
//   costs; "calls_per_s").
// - CallFlood: another process (this program started again) makes 100,000 calls at 10,000 per second
//   without waiting for the answers, then one more call, while a well-behaved caller makes a cheap
//   call every 20 ms: answered and refused ("busy") calls, the growth of this process's resident memory
//   over the flood ("rss_growth_MB", the serving side's), how long the flooder's call after the flood
//   waited ("after_flood_ms"), and the well-behaved caller's waits (median, 99th percentile, longest)
//   alone before the flood ("quiet_*") and beside it ("normal_*"); for cheap calls, and for calls that
//   cost the main loop 0.2 ms each (a main loop that answers 5,000 per second, as the application's
//   did under the sanitizers).
// - NotificationFlood: another process sends 100,000 notifications of a name this process observes,
//   at 10,000 per second, each costing its observer 0.2 ms (as a handler that lays a window out
//   would), then a call:
//   delivered and dropped notifications, memory growth and how long the call waited.
// - AnswerFlood: other processes (this program started again as flooders) call an operation whose
//   answer is a list of device records (about 650 bytes each) as fast as they can, reading their
//   answers only now and then, so that the bus daemon takes the answers slowly; meanwhile a normal
//   caller asks a cheap call every 100 ms. Answered and busy calls, the flooders' answers per
//   second and calls served (answered or busy) per second, the calls still unanswered when the
//   flooders gave up waiting, the growth of resident memory at its peak and after the flood, and how
//   long the normal calls waited (the longest and the median) and how many of them were answered busy.
//
// Run the Release build on a bus: dbus-run-session -- build/release/bench/bench_ipc_flood
// (without one it starts a private bus of its own).
#include <benchmark/benchmark.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/SessionBus.h"
#include "platform/ipc/VendedObject.h"
#include "support/PrivateSessionBus.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kObjectName = "com.velmora.bench.Flood";
constexpr const char* kFloodName = "com.velmora.bench.FloodNotification";
constexpr int kFlood = 100000;
constexpr auto kFloodGap = std::chrono::microseconds(100);  // 10,000 per second

std::optional<PrivateSessionBus> g_privateBus;

void ensureBus() {
    if (!platform::sessionBusAddress()) g_privateBus.emplace();
}

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident memory seen while it lives, looked at every 20 ms.
class PeakMemory {
  public:
    PeakMemory() : start_(residentMB()), peak_(start_) {
        thread_ = std::thread([this] {
            while (!done_) {
                const double now = residentMB();
                if (now > peak_) peak_ = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~PeakMemory() { stop(); }
    double growth() {
        stop();
        return peak_ - start_;
    }

  private:
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double start_;
    std::atomic<double> peak_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The flooding side: a connection of its own to the bus.
class Flooder {
  public:
    Flooder() {
        int fd = -1;
        std::string why;
        conn_ = platform::openUserBusConnection(std::nullopt, &fd, &why);
        if (!conn_) std::fprintf(stderr, "no bus connection: %s\n", why.c_str());
    }
    ~Flooder() {
        if (!conn_) return;
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
    }
    bool ok() const { return conn_ != nullptr; }

    dbus_uint32_t call(const char* operation = "version") {
        const std::string bus = platform::busNameForVendedName(kObjectName);
        DBusMessage* m = dbus_message_new_method_call(bus.c_str(), platform::kVendedObjectPath,
                                                      platform::kVendedObjectInterface, operation);
        dbus_uint32_t serial = 0;
        dbus_connection_send(conn_, m, &serial);
        dbus_message_unref(m);
        return serial;
    }
    void notify(const char* name) {
        std::string why;
        DBusMessage* m = platform::encodeBusNotification(
            platform::DistributedNotification{name, std::nullopt, {}, false}, &why);
        if (!m) return;
        dbus_connection_send(conn_, m, nullptr);
        dbus_message_unref(m);
    }
    // Sends and reads what is there (waiting up to `ms`); counts the answers, noting the one to `watched`.
    void pump(int ms, dbus_uint32_t watched = 0) {
        dbus_connection_read_write(conn_, ms);
        while (DBusMessage* r = dbus_connection_pop_message(conn_)) {
            const int type = dbus_message_get_type(r);
            if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) ++answered;
            if (type == DBUS_MESSAGE_TYPE_ERROR) {
                if (dbus_message_is_error(r, platform::kVendedErrorBusy))
                    ++busy;
                else
                    ++failed;
            }
            if (watched && dbus_message_get_reply_serial(r) == watched) {
                watchedAt = Clock::now();
                watchedSeen = true;
            }
            dbus_message_unref(r);
        }
    }
    long replies() const { return answered + busy + failed; }
    // One call, waited for (two minutes at most): how long its answer took in ms, -1 when none came.
    double timedCall() {
        const auto asked = Clock::now();
        const auto watched = call();
        const auto guard = asked + std::chrono::minutes(2);
        watchedSeen = false;
        while (!watchedSeen && Clock::now() < guard) pump(5, watched);
        return watchedSeen ? std::chrono::duration<double, std::milli>(watchedAt - asked).count() : -1;
    }

    long answered = 0, busy = 0, failed = 0;
    bool watchedSeen = false;
    Clock::time_point watchedAt{};

  private:
    DBusConnection* conn_ = nullptr;
};

// Keeps the calling thread busy for a while, as work of the main loop would.
void busyFor(std::chrono::microseconds span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
    }
}

// A device record as the application's device list answers it.
platform::Value deviceRecord(int i) {
    using platform::Value;
    return Value(Value::Dictionary{
        {"productId", Value(0xB031LL + i)},
        {"deviceType", Value(3LL)},
        {"deviceName", Value(std::string("Presentation Remote ") + std::to_string(i))},
        {"deviceAddress", Value(std::string("f4:2e:9a:10:3c:") + std::to_string(10 + i))},
        {"connectionState", Value(1LL)},
        {"actionTime", Value(1765800000.25 + i)},
        {"busType", Value(2LL)},
        {"deviceCapabilities", Value(0x3fLL)},
        {"serialNumber", Value(0x5A17C0DELL + i)},
        {"color", Value(1LL)},
        {"versionString", Value(std::string("RBM 24.01.B0012"))},
        {"batteryState", Value(Value::Dictionary{{"minLevel", Value(0LL)},
                                                 {"maxLevel", Value(100LL)},
                                                 {"chargeAsLevel", Value(80LL)},
                                                 {"chargeAsPercent", Value(80LL)},
                                                 {"isCharging", Value(false)}})},
    });
}

// The serving side: the named object with a cheap operation, served on the main loop, that costs
// the main loop `cost` (none: a cheap call), and the device list of `records` records.
struct Server {
    explicit Server(std::chrono::microseconds cost = {}, int records = 0) {
        platform::Value::Array list;
        for (int i = 0; i < records; ++i) list.push_back(deviceRecord(i));
        platform::VendedObject object;
        object.protocols = {"BenchFlood"};
        object.operations = {
            {"version",
             {},
             false,
             [cost](const std::vector<platform::Value>&) {
                 if (cost.count()) busyFor(cost);
                 return platform::VendedReply{platform::Value(std::string("1.0")), std::nullopt};
             }},
            {"getDeviceInfoList",
             {},
             false,
             [list = platform::Value(std::move(list))](const std::vector<platform::Value>&) {
                 return platform::VendedReply{list, std::nullopt};
             }}};
        connection.setRootObject(std::move(object));
        onBus = connection.registerName(kObjectName);
    }
    platform::NamedConnection connection;
    bool onBus = false;
};

// Runs the main loop until `done` (a guard of a few minutes).
void serveUntil(const std::function<bool()>& done) {
    platform::RunLoop::main()->runUntil(done, std::chrono::minutes(5));
}

void CallThroughput(benchmark::State& state) {
    ensureBus();
    Server server;
    for (auto _ : state) {
        std::atomic<bool> finished{false};
        long answered = 0;
        double seconds = 0;
        std::thread client([&] {
            Flooder f;
            if (!f.ok()) {
                finished = true;
                return;
            }
            const int window = 200;
            int sent = 0;
            const auto start = Clock::now();
            for (; sent < window; ++sent) f.call();
            while (f.replies() < kFlood) {
                f.pump(1);
                while (sent < kFlood && sent - f.replies() < window) {
                    f.call();
                    ++sent;
                }
            }
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            answered = f.answered;
            finished = true;
        });
        serveUntil([&] { return finished.load(); });
        client.join();
        state.counters["calls_per_s"] = answered / seconds;
        state.counters["answered"] = static_cast<double>(answered);
    }
}

// A flooder process: `calls` cheap calls at 10,000 per second without waiting for the answers
// (reading what came after every 50th), then one more call, waited for with every answer. Prints
// "answered busy failed seconds after_ms" (after_ms: how long that last call waited, -1: never answered).
int callFloodClient(long calls) {
    Flooder f;
    if (!f.ok()) return 1;
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        f.call();
        if (i % 50 == 0) f.pump(0);
        std::this_thread::sleep_until(start + kFloodGap * i);
    }
    const auto asked = Clock::now();
    const auto watched = f.call();
    const auto guard = Clock::now() + std::chrono::seconds(120);
    while ((!f.watchedSeen || f.replies() < calls + 1) && Clock::now() < guard) f.pump(5, watched);
    const double afterMs =
        f.watchedSeen ? std::chrono::duration<double, std::milli>(f.watchedAt - asked).count() : -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%ld %ld %ld %f %f\n", f.answered, f.busy, f.failed, seconds, afterMs);
    return 0;
}

// The value at the fraction `q` of the sorted samples.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// A well-behaved caller: one cheap call every 20 ms, each waited for, until told to stop.
class NormalCaller {
  public:
    // Calls `count` times (or until stopped, with `count` 0).
    void run(int count = 0) {
        Flooder n;
        for (int i = 0; (count == 0 || i < count) && !stop; ++i) {
            const long busyBefore = n.busy;
            waits.push_back(n.timedCall());
            busy += n.busy - busyBefore;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "_calls"] = static_cast<double>(waits.size());
        state.counters[prefix + "_busy"] = static_cast<double>(busy);
        state.counters[prefix + "_p50_ms"] = percentile(waits, 0.5);
        state.counters[prefix + "_p99_ms"] = percentile(waits, 0.99);
        state.counters[prefix + "_max_ms"] = percentile(waits, 1.0);
    }
    std::atomic<bool> stop{false};
    std::vector<double> waits;
    long busy = 0;
};

// The flooder is another process, so that the resident memory measured here is the serving side's
// (and the normal caller's, a few kilobytes), not the flooder's own queue of unsent calls.
void CallFlood(benchmark::State& state) {
    ensureBus();
    Server server{std::chrono::microseconds(state.range(0))};
    for (auto _ : state) {
        // The normal caller alone first, for its waits when nobody floods.
        NormalCaller quiet;
        std::atomic<bool> quietDone{false};
        std::thread quietThread([&] {
            quiet.run(100);
            quietDone = true;
        });
        serveUntil([&] { return quietDone.load(); });
        quietThread.join();
        PeakMemory memory;
        platform::Process flooder("/proc/self/exe", {"--call-flood", std::to_string(kFlood)});
        flooder.setStandardOutput(platform::Process::Stream::Pipe);
        if (!flooder.launch()) {
            state.SkipWithError("cannot start the flooder");
            return;
        }
        NormalCaller normal;
        std::atomic<bool> normalDone{false};
        std::thread normalThread([&] {
            normal.run();
            normalDone = true;
        });
        serveUntil([&] { return !flooder.isRunning(); });
        normal.stop = true;
        serveUntil([&] { return normalDone.load(); });
        normalThread.join();
        const double growth = memory.growth();
        std::string out;
        flooder.readToEnd(&out);
        flooder.waitUntilExit();
        long answered = 0, busy = 0, failed = 0;
        double seconds = 0, afterMs = -1;
        if (std::sscanf(out.c_str(), "%ld %ld %ld %lf %lf", &answered, &busy, &failed, &seconds, &afterMs) !=
            5)
            state.SkipWithError("the flooder did not report");
        state.counters["answered"] = static_cast<double>(answered);
        state.counters["busy"] = static_cast<double>(busy);
        state.counters["failed"] = static_cast<double>(failed);
        state.counters["answered_per_s"] = seconds > 0 ? answered / seconds : 0;
        state.counters["rss_growth_MB"] = growth;
        state.counters["after_flood_ms"] = afterMs;
        quiet.report(state, "quiet");
        normal.report(state, "normal");
    }
}

// A flooder process: `count` notifications of the observed name at 10,000 per second, then a call,
// waited for. Prints how long that call waited in ms (-1: never answered).
int notificationFloodClient(long count) {
    Flooder f;
    if (!f.ok()) return 1;
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        f.notify(kFloodName);
        if (i % 50 == 0) f.pump(0);
        std::this_thread::sleep_until(start + kFloodGap * i);
    }
    const auto asked = Clock::now();
    const auto watched = f.call();
    const auto guard = Clock::now() + std::chrono::seconds(120);
    while (!f.watchedSeen && Clock::now() < guard) f.pump(5, watched);
    std::printf("%f\n",
                f.watchedSeen ? std::chrono::duration<double, std::milli>(f.watchedAt - asked).count() : -1);
    return 0;
}

void NotificationFlood(benchmark::State& state) {
    ensureBus();
    Server server;
    platform::DistributedNotificationCenter center;
    long delivered = 0;
    int owner = 0;
    center.addObserver(
        &owner,
        [&](const platform::DistributedNotification&) {
            ++delivered;
            busyFor(std::chrono::microseconds(200));
        },
        std::string(kFloodName));
    for (auto _ : state) {
        delivered = 0;
        PeakMemory memory;
        platform::Process flooder("/proc/self/exe", {"--notification-flood", std::to_string(kFlood)});
        flooder.setStandardOutput(platform::Process::Stream::Pipe);
        if (!flooder.launch()) {
            state.SkipWithError("cannot start the flooder");
            return;
        }
        serveUntil([&] { return !flooder.isRunning(); });
        std::string out;
        flooder.readToEnd(&out);
        flooder.waitUntilExit();
        double afterMs = -1;
        if (std::sscanf(out.c_str(), "%lf", &afterMs) != 1) state.SkipWithError("the flooder did not report");
        // What still waits is delivered before counting.
        platform::RunLoop::main()->runOnce();
        state.counters["delivered"] = static_cast<double>(delivered);
        state.counters["dropped"] = static_cast<double>(kFlood - delivered);
        state.counters["rss_growth_MB"] = memory.growth();
        state.counters["after_flood_ms"] = afterMs;
    }
    center.removeObserver(&owner);
}

// A flooder process: `calls` device-list calls as fast as the bus takes them, reading what came only
// after every 50th; then every answer is read. Prints "answered busy failed seconds".
int floodClient(long calls) {
    Flooder f;
    if (!f.ok()) return 1;
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        f.call("getDeviceInfoList");
        if (i % 50 == 0) f.pump(0);
    }
    const auto guard = Clock::now() + std::chrono::minutes(5);
    while (f.replies() < calls && Clock::now() < guard) f.pump(5);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%ld %ld %ld %f\n", f.answered, f.busy, f.failed, seconds);
    return 0;
}

void AnswerFlood(benchmark::State& state) {
    ensureBus();
    const int records = static_cast<int>(state.range(0));
    const int flooders = static_cast<int>(state.range(1));
    const long calls = state.range(2);
    Server server{{}, records};
    for (auto _ : state) {
        PeakMemory memory;
        const double before = residentMB();
        std::vector<std::unique_ptr<platform::Process>> processes;
        for (int i = 0; i < flooders; ++i) {
            auto p = std::make_unique<platform::Process>(
                "/proc/self/exe", std::vector<std::string>{"--flood-client", std::to_string(calls)});
            p->setStandardOutput(platform::Process::Stream::Pipe);
            if (!p->launch()) {
                state.SkipWithError("cannot start a flooder");
                return;
            }
            processes.push_back(std::move(p));
        }
        auto flooding = [&] {
            for (const auto& p : processes)
                if (p->isRunning()) return true;
            return false;
        };
        // The normal caller: one cheap call every 100 ms while the flood lasts, each waited for.
        std::atomic<bool> flooded{false}, finished{false};
        std::vector<double> waits;
        long normalBusy = 0;
        double afterMs = -1;
        std::thread normal([&] {
            Flooder n;
            auto ask = [&](bool last) {
                const long busyBefore = n.busy;
                const double ms = n.timedCall();
                if (last)
                    afterMs = ms;
                else {
                    waits.push_back(ms);
                    normalBusy += n.busy - busyBefore;
                }
            };
            while (!flooded) {
                ask(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ask(true);
            finished = true;
        });
        serveUntil([&] { return !flooding(); });
        flooded = true;
        serveUntil([&] { return finished.load(); });
        normal.join();
        const double after = residentMB();
        long answered = 0, busy = 0, failed = 0;
        double seconds = 0;
        for (const auto& p : processes) {
            std::string out;
            p->readToEnd(&out);
            p->waitUntilExit();
            long a = 0, b = 0, f = 0;
            double s = 0;
            if (std::sscanf(out.c_str(), "%ld %ld %ld %lf", &a, &b, &f, &s) == 4) {
                answered += a;
                busy += b;
                failed += f;
                seconds = std::max(seconds, s);
            }
        }
        state.counters["answered"] = static_cast<double>(answered);
        state.counters["busy"] = static_cast<double>(busy);
        state.counters["failed"] = static_cast<double>(failed);
        state.counters["answered_per_s"] = seconds > 0 ? answered / seconds : 0;
        state.counters["served_per_s"] = seconds > 0 ? (answered + busy) / seconds : 0;
        state.counters["unanswered"] = static_cast<double>(flooders * calls - answered - busy - failed);
        state.counters["rss_growth_MB"] = memory.growth();
        state.counters["rss_after_MB"] = after - before;
        state.counters["normal_calls"] = static_cast<double>(waits.size());
        state.counters["normal_busy"] = static_cast<double>(normalBusy);
        state.counters["normal_max_ms"] = waits.empty() ? -1 : *std::max_element(waits.begin(), waits.end());
        state.counters["normal_median_ms"] = waits.empty() ? -1 : bench::median(waits);
        state.counters["after_flood_ms"] = afterMs;
        state.counters["unsent_peak_KB"] = static_cast<double>(server.connection.unsentPeak()) / 1024.0;
    }
}

}  // namespace

BENCHMARK(CallThroughput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Microseconds a call costs the main loop: a cheap call, and one that lets it answer 5,000 per second.
BENCHMARK(CallFlood)->Arg(0)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(NotificationFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Records per answer (4: about 2.6 KB), flooding processes, calls each.
BENCHMARK(AnswerFlood)
    ->Args({4, 1, 100000})
    ->Args({4, 4, 50000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--flood-client") return floodClient(std::atol(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "--call-flood") return callFloodClient(std::atol(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "--notification-flood")
        return notificationFloodClient(std::atol(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
