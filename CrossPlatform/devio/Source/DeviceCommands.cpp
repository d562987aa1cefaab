// Command engine of Device: sending, waiting for the matching reply, retries and verification,
// software-id choice and the classification of every input report.
#include <cstdlib>
#include <functional>
#include <vector>

#include "Device.h"
#include "TimeHook.h"

namespace devio {

namespace {

// Holds the cross-process device lock for one exchange, when it can be had within its bound;
// otherwise the exchange goes on under the device's own locks alone.
class DeviceLockHold {
  public:
    explicit DeviceLockHold(NamedMutex& m) : m_(m), held_(m_.lock()) {}
    ~DeviceLockHold() { release(); }
    void release() {
        if (held_) m_.unlock();
        held_ = false;
    }

  private:
    NamedMutex& m_;
    bool held_;
};
static_assert(NamedMutex::kWaitBoundMs == 2 * Device::kLongReplyTimeoutMs,
              "the device lock waits twice the longest reply time-out");

// Write reports raised on this thread while it holds a device's exchange locks. They wait until
// the outermost exchange has released every lock, so that a handler may send commands itself.
struct DeferredWriteReports {
    int depth = 0;
    std::vector<std::function<void()>> events;
};
thread_local DeferredWriteReports t_deferred;

class DeferWriteReports {
  public:
    DeferWriteReports() { ++t_deferred.depth; }
    ~DeferWriteReports() {
        if (--t_deferred.depth != 0) return;
        while (!t_deferred.events.empty()) {
            std::vector<std::function<void()>> events;
            events.swap(t_deferred.events);
            for (auto& e : events) e();
        }
    }
    DeferWriteReports(const DeferWriteReports&) = delete;
    DeferWriteReports& operator=(const DeferWriteReports&) = delete;
};

bool is_receiver_notice(unsigned featureIndex) {
    return featureIndex == 0x40 || featureIndex == 0x41 || featureIndex == 0x49 || featureIndex == 0x4B;
}

// Failures after which the engine verifies the connection and tries again.
bool is_retried(ErrorCode code) {
    return code == ERR_TIMEOUT || code == 15 || code == 17 || code == 52 || code == ERR_HID_ABORTED ||
           code == ERR_STALE_SWID;
}

bool is_retried_by_ping(ErrorCode code) {
    return code == 52 || code == ERR_HID_ABORTED || code == ERR_STALE_SWID || code == ERR_TIMEOUT;
}

std::vector<Byte> payload_of(const std::vector<Byte>& report) {
    return report.size() > 4 ? std::vector<Byte>(report.begin() + 4, report.end()) : std::vector<Byte>{};
}

}  // namespace

bool Device::matchCmdHeader(const std::vector<Byte>& a, const std::vector<Byte>& b) {
    if (a.empty() || b.empty()) return false;
    for (std::size_t i = 1; i <= 3; ++i)
        if (byte_at(a, i) != byte_at(b, i)) return false;
    return true;
}

bool Device::matchCmdPayload(const std::vector<Byte>& a, const std::vector<Byte>& b,
                             const std::vector<unsigned int>& list) {
    for (unsigned int p : list)
        if (byte_at(a, std::size_t(p) + 4) != byte_at(b, std::size_t(p) + 4)) return false;
    return true;
}

int Device::swid() {
    std::shared_ptr<IDeviceManager> m;
    {
        std::lock_guard<std::mutex> guard(swidLock_);
        if (swid_ != 0) return swid_;
        m = manager_.lock();
    }
    const int chosen = m ? static_cast<int>(m->swid() & 0xF) : 0;
    std::lock_guard<std::mutex> guard(swidLock_);
    if (swid_ == 0) swid_ = chosen;
    return swid_ != 0 ? swid_ : 15;
}

int Device::swid_with_update() {
    if (swidStale_) {
        std::lock_guard<std::mutex> guard(swidLock_);
        // The id whose unexpected replies were seen longest ago (or never); the highest on a tie.
        int best = 15;
        for (int i = 15; i >= 1; --i)
            if (stamps_[i] < stamps_[best]) best = i;
        swid_ = best;
        swidStale_ = false;
    }
    return swid();
}

bool Device::sendCommand(const std::vector<Byte>& report, bool wantReply) {
    if (abandoned_) {
        set_error(ERR_ABANDONED);
        return false;
    }
    if (removed_) {
        set_error(ERR_GONE);
        return false;
    }
    if (!hardware_->open()) return false;
    if (wantReply && (!start_connecting() || !start_reading())) return false;
    return hardware_->write(report, wantReply);
}

bool Device::sendSynchronousCommand(const std::vector<Byte>& command, std::vector<Byte>& reply, Cached cached,
                                    const std::vector<unsigned int>& match) {
    const bool useCache = cached == Cached::Yes && byte_at(command, 2) < 0x80;
    // A removed or abandoned device answers nothing, not even from its cache.
    if (useCache && !abandoned_ && !removed_ && cacheLookup(command, reply)) return true;
    if (gone_) {
        set_error(ERR_NOT_CONNECTED);
        return false;
    }
    noInputSinceCommand_ = true;
    if (retries_ < 0) {
        set_error(ERR_TIMEOUT);
        cookie_ = 0;
        return false;
    }
    for (int attempt = 0; attempt <= retries_; ++attempt) {
        if (attempt > silentAttempts_ && noInputSinceCommand_ && bus_type() != BusType::Usb) {
            // A wireless device that has sent nothing at all through several attempts is gone.
            gone_ = true;
            onDisconnect(nullptr);
            set_error(ERR_NOT_CONNECTED);
            return false;
        }
        if (verifyConnection_.exchange(false) && !tableEmpty()) {
            if (attempt > 0) {
                const long long ms = (10LL << attempt) + std::rand() % 500;
                if (ms > 0) timing::sleep_ms(ms);
            }
            const auto ping = bytes({0x10, byte_at(command, 1), 0x00, 0x10u | unsigned(swid_with_update()),
                                     0x00, 0x00, unsigned(random(16, 255))});
            std::vector<Byte> pingReply;
            if (sendSynchronousCommandWithoutRetry(ping, pingReply, {2}, false)) {
                if (verifyConnection_) continue;
            } else if (is_retried_by_ping(errcode)) {
                verifyConnection_ = true;
                continue;
            } else {
                cookie_ = 0;
                return false;
            }
        }
        if (fwCheckNeeded_ && !do_fwcheck()) {
            cookie_ = 0;
            return false;
        }
        std::vector<Byte> copy = command;
        const unsigned id = static_cast<unsigned>(swid());
        if (!tableEmpty() && copy.size() > 3) copy[3] = B((U(copy[3]) & 0xF0) | (id & 0x0F));
        if (sendSynchronousCommandWithoutRetry(copy, reply, match, true)) {
            if (useCache && byte_at(copy, 3) % 16 == id && byte_at(reply, 3) % 16 == id)
                cacheStore(copy, reply);
            return true;
        }
        const ErrorCode code = errcode;
        if (!is_retried(code)) {
            cookie_ = 0;
            return false;
        }
        verifyConnection_ = true;
        if (code == ERR_TIMEOUT) fwCheckNeeded_ = true;
    }
    set_error(ERR_TIMEOUT);
    cookie_ = 0;
    return false;
}

bool Device::sendSynchronousCommandWithoutRetry(const std::vector<Byte>& command, std::vector<Byte>& reply,
                                                const std::vector<unsigned int>& match, bool measure) {
    if (!abandoned_ && !removed_) {
        // Listening starts before the command lock is taken, never under it.
        start_connecting();
        start_reading();
    }
    // Declared before the locks: its end, after theirs, delivers the write reports of the exchange.
    DeferWriteReports deferred;
    std::unique_lock<std::mutex> exchange(exchangeLock_);
    DeviceLockHold deviceLock(deviceLock_);
    std::unique_lock<std::mutex> lock(commandLock_);
    // Reports to subscribers go out with both locks released, so that a handler may send commands.
    auto release = [&] {
        if (lock.owns_lock()) lock.unlock();
        deviceLock.release();
        if (exchange.owns_lock()) exchange.unlock();
    };
    auto fail = [&](ErrorCode code, unsigned int sys) {
        release();
        onWrite({}, code, static_cast<unsigned int>(sys));
        set_error(code, sys);
        return false;
    };

    if (swidStale_ && !tableEmpty()) {
        release();
        onWrite({}, ERR_STALE_SWID, static_cast<unsigned int>(swid()));
        set_error(ERR_STALE_SWID);
        return false;
    }
    if (measure) hardware_->storeCommandTime();
    armExchangeLocked(command, match);

    timing::take_peer_silence();
    const bool sent = sendCommand(command, true);
    const bool silent = timing::take_peer_silence();
    if (!sent) {
        bool disconnected;
        {
            ErrorRecordSaver keep;
            disconnected = !hardware_->verify_connection_following_timeout();
        }
        replyReceived_ = true;
        if (staleReplyGuard_) {
            prevCmd_ = pendingCmd_;
            prevMatch_ = cmdMatch_;
        }
        pendingCmd_.clear();
        if (disconnected) return fail(ERR_NOT_CONNECTED, 0);
        release();
        return false;
    }
    if (staleRepliesSeen_) {
        // Its answer tells the stale reply of the next exchange apart; it is dropped on arrival.
        const auto flush = bytes({0x00, 0x00, 0x00, 0x10u | (unsigned(swid()) & 0x0F), 0x00, 0x00, 0x00});
        ErrorRecordSaver keep;
        sendCommand(flush, false);
        timing::take_peer_silence();  // whether the flush is answered says nothing of the command
    }

    // On the library's time, so that a test in manual time sees a time-out only when it moves the time on.
    const auto deadline = timing::now() + timing::reply_timeout_ms(timeoutMs_.load());
    if (!silent) timing::wait_until(replySignal_, lock, deadline, [this] { return replyReceived_; });

    if (staleReplyGuard_) {
        prevCmd_ = pendingCmd_;
        prevMatch_ = cmdMatch_;
    }
    pendingCmd_.clear();

    if (staleReplySeen_) {
        staleReplySeen_ = false;
        return fail(ERR_TIMEOUT, 0);
    }
    if (abandoned_) return fail(ERR_ABANDONED, 0);
    if (replyReceived_) {
        std::vector<Byte> buffer = replyBuffer_;
        unsigned e = 0;
        if (const ErrorCode code = reply_error(buffer, e); code != ERR_NONE) {
            release();
            onWrite({}, code, 0);
            set_error(code, e);
            return false;
        }
        release();
        reply = std::move(buffer);
        return true;
    }
    release();
    if (!hardware_->verify_connection_following_timeout()) return fail(ERR_NOT_CONNECTED, 0);
    onWrite({}, ERR_TIMEOUT, 0);
    set_error(ERR_TIMEOUT);
    int first = kReplyTimeoutMs;
    timeoutMs_.compare_exchange_strong(first, kLongReplyTimeoutMs);
    return false;
}

void Device::armExchangeLocked(const std::vector<Byte>& command, const std::vector<unsigned int>& match) {
    pendingCmd_ = command;
    replyReceived_ = false;
    cmdMatch_ = match;
    staleReplySeen_ = false;
}

void Device::expect_reply(const std::vector<Byte>& command, const std::vector<unsigned int>& match) {
    std::lock_guard<std::mutex> guard(commandLock_);
    armExchangeLocked(command, match);
}

std::vector<Byte> Device::end_exchange() {
    std::lock_guard<std::mutex> guard(commandLock_);
    const bool answered = replyReceived_;
    replyReceived_ = true;
    pendingCmd_.clear();
    return answered ? replyBuffer_ : std::vector<Byte>{};
}

ErrorCode Device::reply_error(const std::vector<Byte>& buffer, unsigned int& deviceError) {
    const unsigned kind = byte_at(buffer, 2);
    if (buffer.size() < 4 || (kind != 0xFF && kind != 0x8F)) return ERR_NONE;
    // Error reply of protocol 2.0 (0xFF) or 1.0 (0x8F); the device's error number is byte 5.
    const unsigned e = byte_at(buffer, 5);
    deviceError = e;
    const unsigned code = kind == 0xFF ? (e < 10 ? ERR_KRN20_BASE + e : ERR_KRN20_OTHER)
                                       : (e < 13 ? ERR_KRN10_BASE + e : ERR_KRN10_OTHER);
    return static_cast<ErrorCode>(code);
}

bool Device::defer_write_report(std::function<void()> event) {
    if (t_deferred.depth == 0) return false;
    t_deferred.events.push_back(std::move(event));
    return true;
}

IDevice::ReportType Device::onReadHandler(std::vector<Byte> r, bool forceIndex) {
    {
        std::lock_guard<std::mutex> guard(lastInputLock_);
        lastInput_ = std::chrono::steady_clock::now();
    }
    noInputSinceCommand_ = false;
    if (r.size() < 7) return Ignored;
    if (forceIndex) r[1] = B(0xFF);
    const unsigned b1 = U(r[1]), b2 = U(r[2]), b3 = U(r[3]), b4 = U(r[4]);
    if (is_receiver_notice(b2)) return Notification;
    if (b1 != 0x00 && b1 != 0xFF) return Ignored;

    const bool empty = tableEmpty();
    if (!empty) {
        auto feature = get_feature_at_index(static_cast<int>(b2));
        if ((b3 & 0x0F) == 0 && feature) {
            if (active_) feature->processFeatureReport(static_cast<int>(b3 >> 4), payload_of(r));
            return Notification;
        }
    } else if (b2 >= 0x01 && b2 <= 0x7F) {
        return Ignored;
    }

    bool replied = false;
    {
        std::lock_guard<std::mutex> guard(commandLock_);
        if (!replyReceived_ && !pendingCmd_.empty()) {
            const auto& c = pendingCmd_;
            bool accept = false;
            if (b2 == 0xFF) {
                accept = b1 == byte_at(c, 1) && b3 == byte_at(c, 2) && b4 == byte_at(c, 3);
            } else if (b2 == 0x8F) {
                accept = b3 == byte_at(c, 2) && b4 == byte_at(c, 3) &&
                         (b1 == byte_at(c, 1) || (b1 == 0x00 && byte_at(c, 1) == 0xFF));
            }
            if (!accept && matchCmdHeader(c, r) && matchCmdPayload(c, r, cmdMatch_)) {
                hardware_->setActualResponseTimeMs(static_cast<int>(hardware_->lastResponseTimeMs()));
                accept = true;
            }
            if (!accept && staleReplyGuard_ && !staleRepliesSeen_ && matchCmdHeader(prevCmd_, r) &&
                matchCmdPayload(prevCmd_, r, prevMatch_)) {
                // The answer to the previous exchange came late: fail this one and flush from now on.
                staleRepliesSeen_ = true;
                staleReplySeen_ = true;
                accept = true;
            }
            if (accept) {
                replyBuffer_ = r;
                replyReceived_ = true;
                replied = true;
            }
        }
    }
    if (replied) {
        // Outside the lock: a commanding thread woken while it is held would only wake to wait
        // for it, and be woken a second time. The caller keeps this device alive meanwhile.
        replySignal_.notify_all();
        return Reply;
    }

    if (empty) return Unexpected;
    if (b2 == 0x00 && (b3 >> 4) == 1 && U(r[6]) == 0x00) return Unexpected;  // the flush report's answer
    if ((b3 & 0x0F) == static_cast<unsigned>(swid())) {
        // Our software id on a reply nobody waits for: another exchange with the same id is under way.
        swidStale_ = true;
        verifyConnection_ = true;
    }
    {
        std::lock_guard<std::mutex> guard(swidLock_);
        stamps_[b3 & 0x0F] = ++stampCounter_;
    }
    auto feature = get_feature_at_index(static_cast<int>(b2));
    if (feature && active_) feature->processUnexpectedResponse(b3 >> 4, b3 & 0x0F, payload_of(r));
    return Unexpected;
}

}  // namespace devio
