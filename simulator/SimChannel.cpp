#include "simulator/SimChannel.h"

#include "TimeHook.h"

namespace sim {

using devio::IHardwareDevice;

namespace {
// The reader state whose loop runs on this thread, if any.
thread_local const void* tl_reader = nullptr;
}  // namespace

std::shared_ptr<SimChannel> SimChannel::create(std::shared_ptr<DeviceModel> model, Options options) {
    auto channel = std::make_shared<SimChannel>(Key{}, model, std::move(options));
    if (model) {
        std::weak_ptr<SimChannel> weak = channel;
        model->setSink([weak](Frame frame) {
            if (auto self = weak.lock()) self->queue(std::move(frame), std::chrono::milliseconds(0), true);
        });
    }
    return channel;
}

std::shared_ptr<SimChannel> SimChannel::create(std::shared_ptr<DeviceModel> model) {
    return create(std::move(model), Options{});
}

SimChannel::SimChannel(Key, std::shared_ptr<DeviceModel> model, Options options)
    : model_(std::move(model)), options_(std::move(options)) {}

SimChannel::~SimChannel() {
    // Joins the reader, so no event comes from this channel once it is gone.
    close();
    if (readerThread_.joinable()) readerThread_.detach();
}

bool SimChannel::connected() {
    return connected_;
}

bool SimChannel::verify_connection_following_timeout() {
    return connected_;
}

std::shared_ptr<SimChannel::Reader> SimChannel::currentReader() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return reader_;
}

bool SimChannel::open() {
    if (readerThreadId_.load() == std::this_thread::get_id()) return isOpen();
    std::lock_guard<std::mutex> guard(openLock_);
    if (currentReader()) return true;
    // A reader stopped from its own thread earlier is on its way out.
    if (readerThread_.joinable()) readerThread_.join();
    auto reader = std::make_shared<Reader>();
    readerThread_ = std::thread(readerLoop, reader, this);
    readerThreadId_ = readerThread_.get_id();
    std::unique_lock<std::mutex> lock(reader->lock);
    reader->signal.wait(lock, [&] { return reader->started; });
    lock.unlock();
    std::lock_guard<std::mutex> state(stateLock_);
    reader_ = reader;
    return true;
}

void SimChannel::stopReader() {
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        reader.swap(reader_);
    }
    if (!reader) return;
    std::lock_guard<std::mutex> guard(reader->lock);
    reader->stop = true;
    reader->input.clear();
    reader->signal.notify_all();
}

void SimChannel::close() {
    if (readerThreadId_.load() == std::this_thread::get_id()) {
        // On the reader itself: it cannot join itself; the next open() or close() elsewhere joins it.
        stopReader();
        return;
    }
    std::lock_guard<std::mutex> guard(openLock_);
    stopReader();
    if (readerThread_.joinable()) readerThread_.join();
    readerThreadId_ = std::thread::id();
}

void SimChannel::readerLoop(std::shared_ptr<Reader> reader, SimChannel* channel) {
    tl_reader = reader.get();
    std::unique_lock<std::mutex> lock(reader->lock);
    reader->started = true;
    reader->signal.notify_all();
    while (!reader->stop) {
        if (reader->input.empty()) {
            reader->signal.wait(lock);
            continue;
        }
        auto due = reader->input.front().due;
        if (due > std::chrono::steady_clock::now()) {
            reader->signal.wait_until(lock, due);
            continue;
        }
        Pending pending = std::move(reader->input.front());
        reader->input.pop_front();
        reader->delivering = true;
        lock.unlock();
        channel->deliver(pending);
        lock.lock();
        reader->delivering = false;
        reader->signal.notify_all();
    }
    tl_reader = nullptr;
}

void SimChannel::deliver(const Pending& pending) {
    // Alive while its subscribers run: a device dropped in its Read handler must not end the
    // channel in the middle of this delivery.
    const auto keep = weak_from_this().lock();
    if (!keep) return;
    const Frame& frame = pending.frame;
    if (pending.filtered && !frame.empty()) {
        unsigned id = devio::U(frame[0]);
        if (id < kShortId || id > kVeryLongId) return;
    }
    if (!connected_) return;
    unsigned length = static_cast<unsigned>(frame.size());
    devio::Producer<Read>::produce([frame, length](Read* s) { s->onRead(frame, false, 0, length); },
                                   "SimChannel::Read::onRead");
}

bool SimChannel::queue(Frame frame, std::chrono::milliseconds extra, bool filtered) {
    auto reader = currentReader();
    if (!reader || !connected_) return false;
    std::chrono::milliseconds latency;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        latency = options_.latency;
    }
    auto due =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               devio::timing::scaled(latency + extra));
    std::lock_guard<std::mutex> guard(reader->lock);
    if (reader->stop) return false;
    // Keeps delivery in time order; frames due at the same time keep their order.
    auto at = reader->input.end();
    while (at != reader->input.begin() && std::prev(at)->due > due) --at;
    reader->input.insert(at, Pending{due, std::move(frame), filtered});
    reader->signal.notify_all();
    return true;
}

bool SimChannel::frameReport(devio::Bytes& report) {
    std::lock_guard<std::mutex> guard(stateLock_);
    unsigned id = 0;
    if (options_.shortSupported && report.size() <= kShortLength) {
        id = kShortId;
    } else if (options_.longSupported && report.size() <= kLongLength) {
        id = kLongId;
    } else if (options_.veryLongSupported && report.size() <= kVeryLongLength) {
        id = kVeryLongId;
    } else {
        return false;
    }
    report[0] = devio::B(id);
    report = padToReport(std::move(report));
    return true;
}

void SimChannel::produceWrite(const devio::Bytes& report, devio::ErrorCode code, std::uint32_t systemCode) {
    devio::Producer<Write>::produce(
        [report, code, systemCode](Write* s) { s->onWrite(report, code, systemCode); },
        "SimChannel::Write::onWrite");
}

bool SimChannel::write(std::vector<devio::Byte> report, bool wantReply) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        ++writeCount_;
    }
    if (report.empty()) {
        devio::set_error(devio::ERR_GENERAL);
        return false;
    }
    if (!connected_) {
        devio::set_error(devio::ERR_NOT_CONNECTED);
        return false;
    }
    auto reader = currentReader();
    if (wantReply && !reader) {
        devio::set_error(devio::ERR_NO_READER);
        return false;
    }
    if (wantReply && tl_reader == reader.get()) {
        devio::set_error(devio::ERR_WRITE_ON_READER);
        return false;
    }
    if (!reader || !frameReport(report)) {
        devio::set_error(devio::ERR_GENERAL);
        return false;
    }
    devio::ErrorCode failure = devio::ERR_NONE;
    std::uint32_t systemCode = 0;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (failWrites_ > 0) {
            --failWrites_;
            failure = failCode_;
            systemCode = failSystemCode_;
        } else {
            sent_.push_back(report);
        }
    }
    if (failure != devio::ERR_NONE) {
        produceWrite(report, failure, systemCode);
        devio::set_error(failure, systemCode, "");
        return false;
    }
    if (model_) {
        std::vector<Frame> answers = model_->receive(report);
        auto delay = model_->delayFor(report);
        for (auto& answer : answers) queue(std::move(answer), delay, true);
    }
    produceWrite(report, devio::ERR_NONE, 0);
    return true;
}

std::weak_ptr<devio::IHardwareBus> SimChannel::bus() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return bus_;
}

std::string SimChannel::path() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return options_.path;
}

std::uint32_t SimChannel::pid() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return options_.pid;
}

std::string SimChannel::name() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return options_.name;
}

devio::BusType SimChannel::bus_type() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return options_.busType;
}

bool SimChannel::on_subscribe(Read*) {
    if (!isOpen()) open();
    return true;
}

void SimChannel::on_unsubscribe(Read*) {
    close();
}

void SimChannel::setBus(std::weak_ptr<devio::IHardwareBus> bus) {
    std::lock_guard<std::mutex> guard(stateLock_);
    bus_ = std::move(bus);
}

void SimChannel::setLatency(std::chrono::milliseconds latency) {
    std::lock_guard<std::mutex> guard(stateLock_);
    options_.latency = latency;
}

void SimChannel::setSupportedKinds(bool shortReports, bool longReports, bool veryLongReports) {
    std::lock_guard<std::mutex> guard(stateLock_);
    options_.shortSupported = shortReports;
    options_.longSupported = longReports;
    options_.veryLongSupported = veryLongReports;
}

void SimChannel::setConnected(bool connected) {
    if (connected_.exchange(connected) == connected) return;
    auto self = shared_from_this();
    if (connected) {
        devio::Producer<Connect>::produce([self](Connect* s) { s->onConnect(self); },
                                          "IHardwareDevice::Connect::onConnect");
    } else {
        devio::Producer<Connect>::produce([self](Connect* s) { s->onDisconnect(self); },
                                          "IHardwareDevice::Connect::onDisconnect");
    }
}

void SimChannel::failNextWrite(devio::ErrorCode code, std::uint32_t systemCode, int writes) {
    std::lock_guard<std::mutex> guard(stateLock_);
    failCode_ = code;
    failSystemCode_ = systemCode;
    failWrites_ = writes;
}

bool SimChannel::injectRaw(devio::Bytes report, bool unfiltered) {
    return queue(std::move(report), std::chrono::milliseconds(0), !unfiltered);
}

std::size_t SimChannel::writeCount() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return writeCount_;
}

std::vector<Frame> SimChannel::sent() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return sent_;
}

bool SimChannel::isOpen() const {
    return currentReader() != nullptr;
}

bool SimChannel::onReaderThread() const {
    auto reader = currentReader();
    return reader && tl_reader == reader.get();
}

bool SimChannel::drain(std::chrono::milliseconds guard) {
    auto reader = currentReader();
    if (!reader) return true;
    if (tl_reader == reader.get()) return false;
    std::unique_lock<std::mutex> lock(reader->lock);
    return reader->signal.wait_for(
        lock, guard, [&] { return reader->stop || (reader->input.empty() && !reader->delivering); });
}

}  // namespace sim
