#include "MacOSDevice.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "MacOSBlekor.h"
#include "MacOSBus.h"
#include "Timer.h"

namespace devio {

namespace bt = platform::bluetooth;

namespace {
constexpr unsigned kShortId = 0x10;
constexpr unsigned kLongId = 0x11;
constexpr unsigned kVeryLongId = 0x12;

std::uint64_t nowNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Direct platform reads for the static readers, which bypass the seam.
std::optional<std::string> directString(hid::IOHIDDeviceRef handle, const char* key) {
    const platform::Value* v = hid::valueOf(hid::IOHIDDeviceGetProperty(handle, key));
    if (!v || !v->isString()) return std::nullopt;
    return v->string();
}
}  // namespace

// ---- forwarder ------------------------------------------------------------------------------

void BluetoothNotificationForwarder::setNotificationSink(std::weak_ptr<IBluetoothNotifications> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_ = std::move(sink);
}

std::shared_ptr<IBluetoothNotifications> BluetoothNotificationForwarder::sink() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_.lock();
}

void BluetoothNotificationForwarder::onBTConnected(bt::UserNotification* n, bt::Device* d) {
    if (auto s = sink()) s->onBTConnected(n, d);
}

void BluetoothNotificationForwarder::onBTDisconnected(bt::UserNotification* n, bt::Device* d) {
    if (auto s = sink()) s->onBTDisconnected(n, d);
}

void BluetoothNotificationForwarder::onPollTimer(platform::RunLoop::TimerId timer) {
    if (auto s = sink()) s->onPolltimer(timer);
}

// ---- construction ---------------------------------------------------------------------------

MacOSDevice::MacOSDevice(std::shared_ptr<MacOSBus> bus, hid::IOHIDDeviceRef handle,
                         std::shared_ptr<MacOSBlekor> transport)
    : handle_(handle), bus_(bus), transport_(std::move(transport)) {
    getHidProperties();
    storeServicePath();
    if (handle) CFRetain(handle);
}

MacOSDevice::~MacOSDevice() {
    Subscriber<ITimer::TimerEvent>::unsubscribe_all();
    if (transport_) transport_->removeDevice(this);
    std::shared_ptr<Timer> recovery;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        recovery.swap(recoveryTimer_);
    }
    if (recovery) recovery->stop();
    std::shared_ptr<bt::Device> btDevice;
    std::shared_ptr<BluetoothNotificationForwarder> forwarder;
    std::shared_ptr<bt::UserNotification> connectNotification, disconnectNotification;
    {
        std::lock_guard<std::mutex> lock(btLock_);
        btDevice.swap(btDevice_);
        forwarder.swap(forwarder_);
        connectNotification.swap(connectNotification_);
        disconnectNotification.swap(disconnectNotification_);
    }
    if (btDevice) {
        if (connectNotification) connectNotification->unregister();
        if (disconnectNotification) disconnectNotification->unregister();
        if (forwarder) forwarder->setNotificationSink({});
        closePollTimer();
    }
    close();
    if (auto h = handle_.exchange(nullptr)) CFRelease(h);
}

// ---- properties -----------------------------------------------------------------------------

long MacOSDevice::getLongProperty(const char* key, long defaultValue) {
    return longProperty(handle_.load(), key, defaultValue);
}

std::optional<std::string> MacOSDevice::getStringProperty(const char* key) {
    return stringProperty(handle_.load(), key);
}

const platform::Value* MacOSDevice::getArrayProperty(const char* key) {
    hid::IOHIDDeviceRef h = handle_.load();
    if (!h) return nullptr;
    hid::CFTypeRef p = IOHIDDeviceGetProperty(h, key);
    if (!p || CFGetTypeID(p) != hid::CFArrayGetTypeID()) return nullptr;
    return hid::valueOf(p);
}

// The registry's figure is checked before it sizes a buffer: a value beyond any report the device
// can send gets room for the longest Korrin report instead.
void MacOSDevice::sizeInputBuffer() {
    const long maxInput = getLongProperty("MaxInputReportSize", 0);
    if (maxInput <= 0) return;
    const std::size_t size = maxInput <= kMaxInputReportSize ? static_cast<std::size_t>(maxInput) : 64u;
    inputBuffer_.assign(size, 0);
}

void MacOSDevice::getHidProperties() {
    if (!handle_.load()) return;
    sizeInputBuffer();
    if (auto serial = getStringProperty("SerialNumber")) serial_ = *serial;
    pid_ = static_cast<int>(getLongProperty("ProductID", 0));

    const platform::Value* pairs = getArrayProperty("DeviceUsagePairs");
    if (!pairs) return;
    bool kinds[3] = {false, false, false};
    bool candidates[3] = {false, false, false};
    for (const auto& pair : pairs->array()) {
        if (!pair.isDictionary()) continue;
        const platform::Value* page = pair.find("DeviceUsagePage");
        const platform::Value* usage = pair.find("DeviceUsage");
        if (!page || !page->isNumber()) continue;
        const std::int64_t u = usage && usage->isNumber() ? usage->integer() : 0;
        if (page->integer() == hidinfo::kUsagePageKinds) {
            for (int bit = 0; bit < 3; ++bit)
                if (u & (1 << bit)) kinds[bit] = true;
        } else if (page->integer() == hidinfo::kUsagePageVendor) {
            if (u == 1) candidates[0] = true;
            if (u == 2) candidates[1] = true;
            if (u == 4) candidates[2] = true;
        }
    }
    const bool any = kinds[0] || kinds[1] || kinds[2];
    shortSupported_ = any ? kinds[0] : candidates[0];
    longSupported_ = any ? kinds[1] : candidates[1];
    veryLongSupported_ = any ? kinds[2] : candidates[2];
}

void MacOSDevice::storeServicePath() {
    hid::IOHIDDeviceRef h = handle_.load();
    if (!h || !path().empty()) return;
    hid::io_string_t buffer;
    std::string found;
    if (IORegistryEntryGetPath(IOHIDDeviceGetService(h), hid::kIOServicePlane, buffer) == hid::KERN_SUCCESS)
        found.assign(buffer, strnlen(buffer, sizeof buffer));
    if (isBluetoothDevice()) {
        auto device = btDevice();
        if (!device) device = staticBluetoothDeviceFromHidRef(h);
        if (device) found = "/Bluetooth/" + device->addressString();
    }
    std::lock_guard<std::mutex> lock(btLock_);
    path_ = found;
}

std::shared_ptr<bt::Device> MacOSDevice::btDevice() const {
    std::lock_guard<std::mutex> lock(btLock_);
    return btDevice_;
}

std::string MacOSDevice::path() {
    std::lock_guard<std::mutex> lock(btLock_);
    return path_;
}
std::uint32_t MacOSDevice::pid() {
    return static_cast<std::uint32_t>(pid_);
}
void* MacOSDevice::handle() {
    return handle_.load();
}
bool MacOSDevice::isRef(hid::IOHIDDeviceRef handle) const {
    return handle && handle_.load() == handle;
}

std::weak_ptr<IHardwareBus> MacOSDevice::bus() {
    if (auto b = bus_.lock()) return std::static_pointer_cast<IHardwareBus>(b);
    return {};
}

std::string MacOSDevice::name() {
    {
        std::lock_guard<std::mutex> lock(btLock_);
        if (!btName_.empty()) return btName_;
    }
    if (auto product = getStringProperty("Product")) return *product;
    return {};
}

// "Transport" decides when it is a text; `known` tells whether it was.
bool MacOSDevice::transportIsBluetooth(bool& known) {
    auto transport = getStringProperty("Transport");
    known = transport.has_value();
    return known && hidinfo::isBluetoothTransport(*transport);
}

BusType MacOSDevice::bus_type() {
    if (!getBTAddress().empty()) return BusType::Bluetooth;
    if (!handle_.load()) return BusType::Usb;
    bool known;
    const bool bluetooth = transportIsBluetooth(known);
    if (known) return bluetooth ? BusType::Bluetooth : BusType::Usb;
    return hidinfo::isMakerBluetoothPid(pid_) ? BusType::Bluetooth : BusType::Usb;
}

// ---- timing ---------------------------------------------------------------------------------

void MacOSDevice::storeCommandTime() {
    commandTime_ = nowNs();
}

std::uint32_t MacOSDevice::lastResponseTimeMs() {
    const std::uint64_t cmd = commandTime_.load(), resp = responseTime_.load();
    return resp > cmd ? static_cast<std::uint32_t>((resp - cmd) / 1000000u) : 0;
}

void MacOSDevice::setActualResponseTimeMs(int ms) {
    actualResponseTime_ = ms;
    int expected = kInitialCommandTimeoutMs;
    if (ms > kInitialCommandTimeoutMs) commandTimeout_.compare_exchange_strong(expected, ms * 3 / 2);
}

std::uint32_t MacOSDevice::commandTimeoutInMs() {
    return static_cast<std::uint32_t>(commandTimeout_.load());
}

// ---- open, reader thread, close -------------------------------------------------------------

std::shared_ptr<MacOSDevice::ReaderState> MacOSDevice::currentReader() const {
    std::lock_guard<std::mutex> lock(openLock_);
    return reader_;
}

bool MacOSDevice::hasReaderThread() const {
    auto reader = currentReader();
    return reader && reader->running.load();
}

platform::RunLoop* MacOSDevice::readerLoop() const {
    std::lock_guard<std::mutex> lock(openLock_);
    return readerLoop_.get();
}

bool MacOSDevice::open() {
    hid::IOHIDDeviceRef h = handle_.load();
    if (!h) {
        auto device = btDevice();
        if (device && !device->isConnected()) return true;  // paired but absent
        set_error(ERR_GENERAL);
        return false;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    if (readerThread_) return true;
    if (!opened_) {
        // Harmless on its own; kept because the system's device object relies on having been
        // scheduled once on the main loop before it is opened elsewhere.
        IOHIDDeviceScheduleWithRunLoop(h, hid::CFRunLoopGetMain(), hid::kCFRunLoopDefaultMode);
        IOHIDDeviceUnscheduleFromRunLoop(h, hid::CFRunLoopGetMain(), hid::kCFRunLoopDefaultMode);
    }
    // Opening may run on any commanding thread while the main loop reads the Bluetooth identity.
    if (isBluetoothDevice() && !btDevice()) {
        if (auto found = staticBluetoothDeviceFromHidRef(h)) {
            std::lock_guard<std::mutex> lock(btLock_);
            if (!btDevice_) {
                btDevice_ = found;
                btAddress_ = found->addressString();
            }
        }
    }
    checkDriverSupportedBTDevice();
    if (auto device = btDevice()) {
        std::string address;
        {
            std::lock_guard<std::mutex> lock(btLock_);
            if (btName_.empty()) btName_ = device->name();
            address = btAddress_;
        }
        if (auto b = bus_.lock()) b->cachePid(address.c_str(), pid_);
        setupBTNotifications();
    }
    if (inputBuffer_.empty()) sizeInputBuffer();
    auto state = std::make_shared<ReaderState>();
    {
        std::lock_guard<std::mutex> lock(openLock_);
        opened_ = false;
    }
    readerThread_ = std::make_unique<std::thread>([this, h, state] { onDeviceThread(h, state); });
    std::unique_lock<std::mutex> lock(openLock_);
    openCondition_.wait(lock, [this] { return opened_.load(); });
    reader_ = state;
    return true;
}

void MacOSDevice::onDeviceThread(hid::IOHIDDeviceRef h, const std::shared_ptr<ReaderState>& state) {
    std::shared_ptr<ReaderState> keep = state;
    keep->id = std::this_thread::get_id();
    auto loop = platform::RunLoop::current();
    IOHIDDeviceOpen(h, 0);  // the result shows in later writes, see write()
    IOHIDDeviceScheduleWithRunLoop(h, loop.get(), hid::kCFRunLoopDefaultMode);
    IOHIDDeviceRegisterInputReportCallback(
        h, inputBuffer_.data(), static_cast<hid::CFIndex>(inputBuffer_.size()), deviceReportCallback, this);
    {
        std::lock_guard<std::mutex> lock(openLock_);
        readerLoop_ = loop;
        opened_ = true;
    }
    openCondition_.notify_all();
    // The stop from close() is kept by the loop even when it arrives before run() starts.
    loop->run();
    // Only the shared state from here on: close() may have detached this thread.
    keep->running = false;
}

void MacOSDevice::close() {
    hid::IOHIDDeviceRef h = handle_.load();
    if (!h) return;
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    if (!readerThread_) return;
    std::shared_ptr<platform::RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(openLock_);
        loop = readerLoop_;
    }
    if (loop) {
        IOHIDDeviceUnscheduleFromRunLoop(h, loop.get(), hid::kCFRunLoopDefaultMode);
        CFRunLoopStop(loop.get());
    }
    if (readerThread_->get_id() == std::this_thread::get_id())
        readerThread_->detach();  // closed from its own Read handler: the thread ends after this report
    else
        readerThread_->join();
    readerThread_.reset();
    IOHIDDeviceClose(h, 0);
    std::lock_guard<std::mutex> lock(openLock_);
    readerLoop_.reset();
    reader_.reset();
    opened_ = false;
}

bool MacOSDevice::on_subscribe(IHardwareDevice::Read*) {
    if (!opened_) open();
    return true;
}

void MacOSDevice::on_unsubscribe(IHardwareDevice::Read*) {
    close();
}

// ---- input ----------------------------------------------------------------------------------

void MacOSDevice::deviceReportCallback(void* context, hid::IOReturn result, void*, hid::IOHIDReportType,
                                       std::uint32_t, std::uint8_t* report, hid::CFIndex length) {
    if (context && result == hid::kIOReturnSuccess)
        static_cast<MacOSDevice*>(context)->onInputReport(report, static_cast<long>(length));
}

void MacOSDevice::onInputReport(const unsigned char* report, long length) {
    // Alive while its subscribers run, whatever they drop meanwhile.
    const auto keep = weak_from_this().lock();
    if (!keep) return;
    if (length >= 1 && report[0] != kShortId && report[0] != kLongId && report[0] != kVeryLongId) return;
    responseTime_ = nowNs();
    std::vector<Byte> bytes;
    if (length > 0) {
        bytes.reserve(static_cast<std::size_t>(length));
        for (long i = 0; i < length; ++i) bytes.push_back(B(report[i]));
    }
    const auto n = static_cast<unsigned int>(std::max(0L, length));
    Producer<IHardwareDevice::Read>::produce(
        [bytes = std::move(bytes), n](IHardwareDevice::Read* s) { s->onRead(bytes, false, 0, n); },
        "MacOSDevice::Read::onRead");
}

void MacOSDevice::onBlekorReport(const unsigned char* value, int length) {
    if (length < 0 || length > 18) return;
    std::vector<unsigned char> report{static_cast<unsigned char>(kLongId), 0xFF};
    report.insert(report.end(), value, value + length);
    onInputReport(report.data(), static_cast<long>(report.size()));
}

// ---- output ---------------------------------------------------------------------------------

void MacOSDevice::produceWrite(const std::vector<Byte>& report, ErrorCode code, unsigned int systemCode) {
    Producer<IHardwareDevice::Write>::produce(
        [report, code, systemCode](IHardwareDevice::Write* s) { s->onWrite(report, code, systemCode); },
        "MacOSDevice::Write::onWrite");
}

bool MacOSDevice::write(std::vector<Byte> report, bool blocking) {
    hid::IOHIDDeviceRef h = handle_.load();
    if (!h || !opened_ || report.empty()) {
        set_error(ERR_GENERAL);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (!hardwareConnected_) {
            set_error(ERR_NOT_CONNECTED);
            return false;
        }
    }
    if (blocking) {
        // The reply could only come from the reader thread: none (its loop has ended), or this
        // very thread, which would wait for itself.
        auto reader = currentReader();
        if (!reader || !reader->running.load()) {
            set_error(ERR_NO_READER);
            return false;
        }
        if (reader->id == std::this_thread::get_id()) {
            set_error(ERR_WRITE_ON_READER);
            return false;
        }
    }
    if (!bleDecided_.exchange(true) && transport_) {
        bool known;
        auto transport = getStringProperty("Transport");
        known = transport.has_value();
        if ((known && *transport == "Bluetooth Low Energy") || (!known && hidinfo::isMakerBluetoothPid(pid_)))
            transport_->addDevice(shared_from_this());
    }

    std::vector<std::uint8_t>* buffer;
    unsigned id;
    if (shortSupported_ && report.size() <= shortBuffer_.size()) {
        buffer = &shortBuffer_;
        id = kShortId;
    } else if (longSupported_ && report.size() <= longBuffer_.size()) {
        buffer = &longBuffer_;
        id = kLongId;
    } else if (veryLongSupported_ && report.size() <= veryLongBuffer_.size()) {
        buffer = &veryLongBuffer_;
        id = kVeryLongId;
    } else {
        set_error(ERR_GENERAL);
        return false;
    }

    std::vector<Byte> sent;
    hid::IOReturn result;
    {
        // One writer at a time per channel: the framed buffers are shared.
        std::lock_guard<std::mutex> lock(writeLock_);
        std::fill(buffer->begin(), buffer->end(), 0);
        (*buffer)[0] = static_cast<std::uint8_t>(id);
        for (std::size_t i = 1; i < report.size(); ++i)
            (*buffer)[i] = static_cast<std::uint8_t>(U(report[i]));
        sent.reserve(buffer->size());
        for (auto b : *buffer) sent.push_back(B(b));
        if (transport_ && transport_->dowrite(this, sent)) {
            result = hid::kIOReturnSuccess;
            buffer = nullptr;
        } else {
            result = IOHIDDeviceSetReport(h, hid::kIOHIDReportTypeOutput, static_cast<hid::CFIndex>(id),
                                          buffer->data(), static_cast<hid::CFIndex>(buffer->size()));
        }
    }
    if (!buffer) {  // went out over Bluetooth LE
        produceWrite(sent, ERR_NONE, 0);
        return true;
    }

    if (result == hid::kIOReturnSuccess) {
        bool wasRecovering;
        {
            std::lock_guard<std::mutex> lock(stateLock_);
            wasRecovering = recovery_;
        }
        if (wasRecovering) endRecovery();
        produceWrite(sent, ERR_NONE, 0);
        return true;
    }

    const auto sys = static_cast<std::uint32_t>(result);
    ErrorCode code;
    std::uint32_t passedOn = sys;
    const bool refused = result == hid::kIOReturnError || result == hid::kIOReturnExclusiveAccess ||
                         result == hid::kIOReturnNotPermitted;
    if (refused && bus_type() == BusType::Bluetooth) {
        code = ERR_NOT_CONNECTED;
        passedOn = 0;
        bool start;
        {
            std::lock_guard<std::mutex> lock(stateLock_);
            start = !recovery_;
        }
        if (start) startBTExclusiveAccessRecoveryMode();
    } else if (result == hid::kIOReturnAborted || result == hid::kIOUSBPipeStalled) {
        code = ERR_HID_ABORTED;
    } else {
        code = ERR_HID_WRITE;
    }
    produceWrite(sent, code, passedOn);
    set_error(code, passedOn, "");
    return false;
}

// ---- Bluetooth identity ---------------------------------------------------------------------

bool MacOSDevice::isBluetoothDevice() {
    if (btDevice()) return true;
    if (!handle_.load()) return false;
    bool known;
    const bool bluetooth = transportIsBluetooth(known);
    if (known) return bluetooth;
    return hidinfo::isMakerBluetoothPid(pid_);
}

std::string MacOSDevice::staticGetDeviceAddressProperty(hid::IOHIDDeviceRef handle) {
    if (!handle) return {};
    if (auto address = directString(handle, "DeviceAddress")) return *address;
    const platform::Value* location = hid::valueOf(hid::IOHIDDeviceGetProperty(handle, "LocationID"));
    if (!location || !location->isNumber()) return {};
    const auto id = static_cast<std::uint32_t>(location->integer());
    if (id == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "XX-XX-%02x-%02x-%02x-%02x", (id >> 24) & 0xFF, (id >> 16) & 0xFF,
                  (id >> 8) & 0xFF, id & 0xFF);
    return text;
}

std::shared_ptr<bt::Device> MacOSDevice::staticBluetoothDeviceFromHidRef(hid::IOHIDDeviceRef handle) {
    std::string address = staticGetDeviceAddressProperty(handle);
    if (address.empty()) return nullptr;
    // An address made from the location id knows only its last four bytes.
    const bool partial = address[0] == 'X' && address.size() > 6;
    for (auto& device : bt::pairedDevices()) {
        std::string other = device->addressString();
        if (partial) {
            if (other.size() > 6 && hidinfo::sameTextIgnoringCase(address.substr(6), other.substr(6)))
                return device;
        } else if (hidinfo::sameTextIgnoringCase(address, other)) {
            return device;
        }
    }
    return nullptr;
}

void MacOSDevice::setBluetoothDeviceObject(std::shared_ptr<bt::Device> device, int pid) {
    if (!device) return;
    pid_ = pid;
    {
        std::lock_guard<std::mutex> lock(btLock_);
        btDevice_ = device;
        btAddress_ = device->addressString();
        btName_ = device->name();
        path_ = "/Bluetooth/" + btAddress_;
    }
    setupBTNotifications();
}

void MacOSDevice::setupBTNotifications() {
    std::lock_guard<std::mutex> lock(btLock_);
    if (!btDevice_ || connectNotification_) return;
    forwarder_ = std::make_shared<BluetoothNotificationForwarder>();
    if (auto self = weak_from_this().lock())
        forwarder_->setNotificationSink(std::static_pointer_cast<IBluetoothNotifications>(self));
    auto forwarder = forwarder_;
    connectNotification_ = bt::registerForConnectNotifications(
        [forwarder](bt::UserNotification* n, bt::Device* d) { forwarder->onBTConnected(n, d); });
    disconnectNotification_ = btDevice_->registerForDisconnectNotification(
        [forwarder](bt::UserNotification* n, bt::Device* d) { forwarder->onBTDisconnected(n, d); });
}

std::string MacOSDevice::getBTAddress() {
    std::lock_guard<std::mutex> lock(btLock_);
    return btAddress_;
}

bool MacOSDevice::isPairedBluetoothDevice() {
    auto device = btDevice();
    return isBluetoothDevice() && device && device->isPaired();
}

bool MacOSDevice::isDriverSupportedBTDevice() {
    hid::IOHIDDeviceRef h = handle_.load();
    if (!h) return false;
    hid::io_service_t service = IOHIDDeviceGetService(h);
    if (!service) return false;
    hid::io_string_t buffer;
    if (IORegistryEntryGetPath(service, hid::kIOServicePlane, buffer) != hid::KERN_SUCCESS) return false;
    buffer[sizeof buffer - 1] = '\0';
    return std::strstr(buffer, kDriverName) != nullptr;
}

bool MacOSDevice::checkDriverSupportedBTDevice() {
    const bool supported = isDriverSupportedBTDevice();
    if (supported) {
        std::lock_guard<std::mutex> lock(stateLock_);
        driverSupported_ = true;
    }
    return supported;
}

// ---- connection state -----------------------------------------------------------------------

bool MacOSDevice::computeHardwareConnected() {
    if (!handle_.load()) return false;
    const bool driver = isDriverSupportedBTDevice();
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        driverSupported_ = driver;
    }
    if (driver) return false;
    if (!isBluetoothDevice()) return true;
    auto device = btDevice();
    return device && device->isConnected() && handle_.load();
}

bool MacOSDevice::connected_hw() {
    return computeHardwareConnected();
}

bool MacOSDevice::connected() {
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (recovery_) return false;
    }
    return computeHardwareConnected();
}

void MacOSDevice::checkConnection(bool quiet) {
    const bool hw = computeHardwareConnected();
    std::shared_ptr<Timer> timerToStop;
    int event = 0;  // 1 connect, 2 disconnect
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (hw != hardwareConnected_) {
            hardwareConnected_ = hw;
            if (!hw && !quiet && recoveryTimer_) {
                recovery_ = false;
                timerToStop.swap(recoveryTimer_);
            }
        }
        const bool now = hardwareConnected_ && !recovery_;
        if (now != connected_) {
            connected_ = now;
            if (!quiet) event = now ? 1 : 2;
        }
    }
    if (timerToStop) timerToStop->stop();
    if (!event) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    std::shared_ptr<IHardwareDevice> channel = self;
    if (event == 1)
        Producer<IHardwareDevice::Connect>::produce(
            [channel](IHardwareDevice::Connect* s) { s->onConnect(channel); },
            "IHardwareDevice::Connect::onConnect");
    else
        Producer<IHardwareDevice::Connect>::produce(
            [channel](IHardwareDevice::Connect* s) { s->onDisconnect(channel); },
            "IHardwareDevice::Connect::onDisconnect");
}

bool MacOSDevice::verify_connection_following_timeout() {
    checkConnection(false);
    std::lock_guard<std::mutex> lock(stateLock_);
    connectionCheckFailed_ = !connected_;
    return connected_;
}

void MacOSDevice::reportConnect(const std::string& traceName) {
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        connectionCheckFailed_ = false;
    }
    auto self = weak_from_this().lock();
    if (!self) return;
    std::shared_ptr<IHardwareDevice> channel = self;
    Producer<IHardwareDevice::Connect>::produce(
        [channel](IHardwareDevice::Connect* s) { s->onConnect(channel); }, traceName.c_str());
}

bool MacOSDevice::connectionCheckFailed() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return connectionCheckFailed_;
}

void MacOSDevice::onBTConnected(bt::UserNotification*, bt::Device*) {
    checkConnection(false);
}
void MacOSDevice::onBTDisconnected(bt::UserNotification*, bt::Device*) {
    checkConnection(false);
}

// The poll runs on the main loop, where the Bluetooth notifications arrive too: a caller on a
// thread whose loop never runs would otherwise leave it pending for good and block later polls.
void MacOSDevice::refreshBTState() {
    std::shared_ptr<BluetoothNotificationForwarder> forwarder;
    {
        std::lock_guard<std::mutex> lock(btLock_);
        forwarder = forwarder_;
    }
    if (!forwarder || pollTimer_) return;
    auto id = std::make_shared<platform::RunLoop::TimerId>(0);
    *id = platform::RunLoop::main()->addTimer(platform::Clock::duration::zero(),
                                              [forwarder, id] { forwarder->onPollTimer(*id); });
    pollTimer_ = *id;
}

void MacOSDevice::onPolltimer(platform::RunLoop::TimerId) {
    auto self = shared_from_this();  // the bus may drop its reference in between
    if (auto device = btDevice(); device && !device->isPaired()) {
        if (auto b = bus_.lock()) b->deviceWasRemoved(self);
    }
    closePollTimer();
}

void MacOSDevice::closePollTimer() {
    if (!pollTimer_) return;
    platform::RunLoop::main()->cancelTimer(*pollTimer_);
    pollTimer_.reset();
}

// ---- exclusive-access recovery --------------------------------------------------------------

void MacOSDevice::startBTExclusiveAccessRecoveryMode() {
    auto timer = std::make_shared<Timer>(0);
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (recovery_) return;
        recovery_ = true;
        recoveryTimer_ = timer;
    }
    if (Subscriber<ITimer::TimerEvent>::subscribe(timer, Delivery::Queued, "")) {
        timer->start(kRecoveryProbeIntervalMs);
        checkConnection(false);
    }
}

void MacOSDevice::endRecovery() {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        timer.swap(recoveryTimer_);
        recovery_ = false;
    }
    if (timer) timer->stop();
    checkConnection(false);
}

void MacOSDevice::stopBTExclusiveAccessRecoveryMode() {
    endRecovery();
}

bool MacOSDevice::inRecovery() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return recovery_;
}

void MacOSDevice::onTimerEvent(int id) {
    if (id != 0) return;
    // The probe waits for no reply, so it is sent as a plain write: a blocking one would be
    // refused for good (27) while the channel has no reader thread.
    if (write(bytes({0x10, 0xFF, 0x1F, 0x00, 0x00, 0x00}), false)) return;
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        timer = recoveryTimer_;
    }
    if (timer) timer->start(kRecoveryProbeIntervalMs);
}

// ---- handle changes -------------------------------------------------------------------------

void MacOSDevice::setHandle(hid::IOHIDDeviceRef handle) {
    hid::IOHIDDeviceRef old = handle_.load();
    if (old && old != handle) close();
    if (old != handle) {
        // A new link: the next write hands the device to the LE transport again.
        bleDecided_ = false;
        if (handle) CFRetain(handle);
        {
            std::lock_guard<std::mutex> lock(writeLock_);
            handle_ = handle;
        }
        if (old) CFRelease(old);
    }
    getHidProperties();
    storeServicePath();
    checkConnection(false);
}

void MacOSDevice::invalidateHandle() {
    hid::IOHIDDeviceRef old;
    {
        std::lock_guard<std::mutex> lock(writeLock_);
        old = handle_.exchange(nullptr);
    }
    if (old) CFRelease(old);
    checkConnection(false);
}

}  // namespace devio
