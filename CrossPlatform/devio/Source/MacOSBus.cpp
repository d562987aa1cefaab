#include "MacOSBus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "MacOSBlekor.h"
#include "MacOSDevice.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"

namespace devio {

namespace bt = platform::bluetooth;

namespace {

// Leading digits as the C library reads them (0 when there are none).
int leadingNumber(const std::string& text) {
    return std::atoi(text.c_str());
}
}  // namespace

// ---- system version -------------------------------------------------------------------------

bool systemVersionAbove(const std::string& version, int major, int minor) {
    if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) return false;
    const int vMajor = leadingNumber(version);
    if (vMajor != major) return vMajor > major;
    const auto dot = version.find('.');
    const int vMinor = dot == std::string::npos ? 0 : leadingNumber(version.substr(dot + 1));
    return vMinor > minor;
}

// ---- construction ---------------------------------------------------------------------------

MacOSBus::MacOSBus(std::shared_ptr<IDeviceManager> manager) : manager_(manager) {
    bool le = false, bleWrite = false, bleAttach = false;
    if (manager) {
        manager->config_get(ConfigItem::BluetoothLeDevices, &le);
        manager->config_get(ConfigItem::BleWrite, &bleWrite);
        manager->config_get(ConfigItem::BleAttach, &bleAttach);
    }
    // The whole version counts: 11.7 is later than 10.8 although its minor number is not.
    if (le && (bleAttach || bleWrite) && systemVersionAbove(platform::systemProductVersion(), 10, 8))
        transport_ = createBluetoothLeTransport(bleWrite, bleAttach);
    registerForSystemPower();
}

std::shared_ptr<MacOSBus> MacOSBus::create(std::shared_ptr<IDeviceManager> manager) {
    return std::make_shared<MacOSBus>(std::move(manager));
}

std::shared_ptr<MacOSBlekor> MacOSBus::createBluetoothLeTransport(bool bleWrite, bool bleAttach) {
    return std::make_shared<MacOSBlekor>(bleWrite, bleAttach);
}

MacOSBus::~MacOSBus() {
    stopBluetoothMonitor();
    unRegisterForSystemPower();
    if (hidManager_) {
        // Callbacks already on their way find no callback to call; none reaches a dead bus.
        IOHIDManagerRegisterDeviceMatchingCallback(hidManager_, nullptr, nullptr);
        IOHIDManagerRegisterDeviceRemovalCallback(hidManager_, nullptr, nullptr);
        IOHIDManagerClose(hidManager_, 0);
        CFRelease(hidManager_);
        hidManager_ = nullptr;
    }
}

// ---- lazy start and matching ----------------------------------------------------------------

bool MacOSBus::on_subscribe(IHardwareBus::PlugUnplug*) {
    lazyStart();
    return true;
}

hid::CFDictionaryRef MacOSBus::createhMatchingDict() {
    const std::int32_t vendor = kMakerVendorId, pageVendor = hidinfo::kUsagePageVendor,
                       usageLong = hidinfo::kUsageVendorLong, pageKinds = hidinfo::kUsagePageKinds;
    hid::CFNumberRef vendorNumber =
        hid::CFNumberCreate(hid::kCFAllocatorDefault, hid::kCFNumberSInt32Type, &vendor);
    hid::CFNumberRef page1 =
        hid::CFNumberCreate(hid::kCFAllocatorDefault, hid::kCFNumberSInt32Type, &pageVendor);
    hid::CFNumberRef usage1 =
        hid::CFNumberCreate(hid::kCFAllocatorDefault, hid::kCFNumberSInt32Type, &usageLong);
    hid::CFNumberRef page2 =
        hid::CFNumberCreate(hid::kCFAllocatorDefault, hid::kCFNumberSInt32Type, &pageKinds);

    const hid::CFStringRef pairKeys[] = {"DeviceUsagePage", "DeviceUsage"};
    const hid::CFTypeRef pair1Values[] = {page1, usage1};
    hid::CFDictionaryRef pair1 = hid::CFDictionaryCreate(hid::kCFAllocatorDefault, pairKeys, pair1Values, 2);
    CFRelease(page1);
    CFRelease(usage1);
    // No usage key: every usage of the page (the device reads it as a mask of report kinds).
    const hid::CFTypeRef pair2Values[] = {page2};
    hid::CFDictionaryRef pair2 = hid::CFDictionaryCreate(hid::kCFAllocatorDefault, pairKeys, pair2Values, 1);
    CFRelease(page2);

    const hid::CFTypeRef pairs[] = {pair1, pair2};
    hid::CFArrayRef pairArray = hid::CFArrayCreate(hid::kCFAllocatorDefault, pairs, 2);
    CFRelease(pair1);
    CFRelease(pair2);

    const hid::CFStringRef keys[] = {"VendorID", "DeviceUsagePairs"};
    const hid::CFTypeRef values[] = {vendorNumber, pairArray};
    hid::CFDictionaryRef matching = hid::CFDictionaryCreate(hid::kCFAllocatorDefault, keys, values, 2);
    CFRelease(vendorNumber);
    CFRelease(pairArray);
    return matching;
}

void MacOSBus::lazyStart() {
    if (hidManager_) return;
    hid::IOHIDManagerRef manager = IOHIDManagerCreate(hid::kCFAllocatorDefault, 0);
    if (!manager) return;
    hidManager_ = manager;
    hid::CFDictionaryRef matching = createhMatchingDict();
    IOHIDManagerSetDeviceMatching(manager, matching);
    CFRelease(matching);
    IOHIDManagerRegisterDeviceMatchingCallback(manager, deviceMatchingCallback, this);
    IOHIDManagerRegisterDeviceRemovalCallback(manager, deviceRemovalCallback, this);
    // Always the main loop: the bus lives there, and a manager scheduled on the loop of a thread
    // that never runs it would deliver nothing at all.
    IOHIDManagerScheduleWithRunLoop(manager, hid::CFRunLoopGetMain(), hid::kCFRunLoopDefaultMode);
}

// ---- readers --------------------------------------------------------------------------------

bool MacOSBus::bluetoothSupport() {
    auto manager = manager_.lock();
    if (!manager) {
        set_error(ERR_SHUT_DOWN);
        return false;
    }
    bool classic = false, le = false;
    manager->config_get(ConfigItem::BluetoothDevices, &classic);
    manager->config_get(ConfigItem::BluetoothLeDevices, &le);
    return classic || le;
}

bool MacOSBus::passesBluetoothFilter(hid::IOHIDDeviceRef device) {
    if (bluetoothSupport()) return true;
    if (auto transport = stringProperty(device, "Transport"))
        return !hidinfo::isBluetoothTransport(*transport);
    return !hidinfo::isMakerBluetoothPid(longProperty(device, "ProductID", 0));
}

// ---- events ---------------------------------------------------------------------------------

void MacOSBus::plugged(const std::shared_ptr<MacOSDevice>& device) {
    std::shared_ptr<IHardwareDevice> channel = device;
    produce([channel](IHardwareBus::PlugUnplug* s) { s->onPlug(channel); }, "MacOSBus::PlugUnplug::onPlug");
}

void MacOSBus::unplugged(const std::shared_ptr<MacOSDevice>& device) {
    std::shared_ptr<IHardwareDevice> channel = device;
    produce([channel](IHardwareBus::PlugUnplug* s) { s->onUnplug(channel); },
            "MacOSBus::PlugUnplug::onUnplug");
}

void MacOSBus::producePowerChange(bool sleeping) {
    produce([sleeping](IHardwareBus::PlugUnplug* s) { s->onPowerChange(sleeping); },
            "MacOSBus::PlugUnplug::onPowerChange");
}

// ---- enumeration ----------------------------------------------------------------------------

std::vector<std::shared_ptr<IHardwareDevice>> MacOSBus::devices() {
    lazyStart();
    if (firstEnumerationPending_) {
        if (hidManager_) {
            if (hid::CFSetRef set = IOHIDManagerCopyDevices(hidManager_)) {
                deviceEnumContext context;
                context.bus = this;
                CFSetApplyFunction(set, deviceEnumeratedCallback, &context);
                CFRelease(set);
                devices_ = context.devices;
                for (auto& device : context.devices) {
                    plugged(device);
                    startBluetoothMonitor(device);
                }
            }
            firstEnumerationPending_ = false;
        }
    }
    if (bluetoothSupport()) {
        for (auto& paired : bt::pairedDevices()) {
            if (paired->isConnected()) continue;  // connected ones come through the HID manager
            const std::string address = paired->addressString();
            int pid = 0;
            if (auto record = paired->getServiceRecordForUUID(bt::kPnPInformationUUID)) {
                if (record->attribute(bt::kPnPVendorIdAttribute).value_or(-1) != kMakerVendorId) continue;
                pid = static_cast<int>(record->attribute(bt::kPnPProductIdAttribute).value_or(0));
            } else if (!lookupPid(address.c_str(), pid)) {
                continue;
            }
            bool listed = false;
            for (auto& d : devices_)
                if (hidinfo::sameTextIgnoringCase(d->getBTAddress(), address)) listed = true;
            if (listed) continue;
            auto self = weak_from_this().lock();
            if (!self) continue;
            auto device = std::make_shared<MacOSDevice>(self, nullptr, transport_);
            device->setBluetoothDeviceObject(paired, pid);
            device->checkConnection(true);
            devices_.push_back(device);
            plugged(device);
            startBluetoothMonitor(device);
        }
    }
    return {devices_.begin(), devices_.end()};
}

void MacOSBus::deviceEnumeratedCallback(const void* value, void* context) {
    auto* ctx = static_cast<deviceEnumContext*>(context);
    if (!ctx || !ctx->bus || !value) return;
    auto* object = static_cast<hid::CFTypeRef>(value);
    if (ctx->bus->CFGetTypeID(object) != hid::IOHIDDeviceGetTypeID()) return;
    ctx->bus->onDeviceEnumerated(const_cast<hid::IOHIDDeviceRef>(static_cast<const hid::HIDDevice*>(object)),
                                 ctx);
}

void MacOSBus::onDeviceEnumerated(hid::IOHIDDeviceRef device, deviceEnumContext* context) {
    if (!passesBluetoothFilter(device)) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    auto channel = std::make_shared<MacOSDevice>(self, device, transport_);
    channel->checkConnection(true);
    context->devices.push_back(channel);
}

// ---- arrival and removal --------------------------------------------------------------------

void MacOSBus::deviceMatchingCallback(void* context, hid::IOReturn, void*, hid::IOHIDDeviceRef device) {
    if (context && device) static_cast<MacOSBus*>(context)->onDeviceAdded(device);
}

void MacOSBus::deviceRemovalCallback(void* context, hid::IOReturn, void*, hid::IOHIDDeviceRef device) {
    if (context && device) static_cast<MacOSBus*>(context)->onDeviceRemoved(device);
}

void MacOSBus::onDeviceAdded(hid::IOHIDDeviceRef device) {
    if (!passesBluetoothFilter(device)) return;
    for (auto& listed : devices_)
        if (listed->isRef(device)) return;
    if (auto paired = MacOSDevice::staticBluetoothDeviceFromHidRef(device))
        if (adoptHandle(paired->addressString(), device)) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    auto channel = std::make_shared<MacOSDevice>(self, device, transport_);
    channel->checkConnection(true);
    devices_.push_back(channel);
    plugged(channel);
    startBluetoothMonitor(channel);
}

void MacOSBus::onDeviceRemoved(hid::IOHIDDeviceRef device) {
    if (!platform::RunLoop::isMainThread()) {
        // The list belongs to the main loop. The bus may be gone by the time the block runs, so
        // the block holds it weakly; it holds the handle so the comparison stays meaningful.
        std::weak_ptr<MacOSBus> weak = weak_from_this();
        CFRetain(device);
        platform::RunLoop::main()->perform([weak, device] {
            if (auto bus = weak.lock()) {
                bus->onDeviceRemoved(device);
                bus->CFRelease(device);
            } else {
                MacOSAbstractionLayer::activeImpl()->CFRelease(device);
            }
        });
        platform::RunLoop::main()->wake();
        return;
    }
    for (auto it = devices_.begin(); it != devices_.end();) {
        auto listed = *it;
        if (!listed->isRef(device)) {
            ++it;
            continue;
        }
        if (listed->isPairedBluetoothDevice()) {
            // Stays listed without a handle until the device comes back.
            listed->close();
            listed->invalidateHandle();
            return;
        }
        it = devices_.erase(it);
        unplugged(listed);
    }
}

void MacOSBus::deviceWasRemoved(std::shared_ptr<MacOSDevice> device) {
    for (auto it = devices_.begin(); it != devices_.end();) {
        if (*it != device) {
            ++it;
            continue;
        }
        it = devices_.erase(it);
        unplugged(device);
    }
}

void MacOSBus::refresh() {
    if (!bluetoothSupport()) return;
    auto list = devices_;
    for (auto& d : list) d->refreshBTState();
}

// ---- power ----------------------------------------------------------------------------------

void MacOSBus::registerForSystemPower() {
    rootPort_ = hid::IORegisterForSystemPower(this, &notifyPort_, MySleepCallBack, &notifier_);
    if (!rootPort_) return;
    hid::CFRunLoopAddSource(hid::CFRunLoopGetMain(), hid::IONotificationPortGetRunLoopSource(notifyPort_),
                            hid::kCFRunLoopCommonModes);
}

void MacOSBus::unRegisterForSystemPower() {
    if (!rootPort_) return;
    hid::CFRunLoopRemoveSource(hid::CFRunLoopGetMain(), hid::IONotificationPortGetRunLoopSource(notifyPort_),
                               hid::kCFRunLoopCommonModes);
    hid::IODeregisterForSystemPower(&notifier_);
    hid::IOServiceClose(rootPort_);
    hid::IONotificationPortDestroy(notifyPort_);
    notifyPort_ = nullptr;
    rootPort_ = 0;
}

void MacOSBus::MySleepCallBack(void* refcon, hid::io_service_t, hid::natural_t messageType,
                               void* messageArgument) {
    if (refcon) static_cast<MacOSBus*>(refcon)->onMySleepCallBack(messageType, messageArgument);
}

void MacOSBus::onMySleepCallBack(hid::natural_t messageType, void* messageArgument) {
    const long notification = reinterpret_cast<long>(messageArgument);
    switch (messageType) {
        case hid::kIOMessageSystemHasPoweredOn: {
            refreshBTDevices();
            auto list = devices_;
            for (auto& d : list) d->onPowerChange(false);
            producePowerChange(false);
            break;
        }
        case hid::kIOMessageSystemWillSleep: {
            auto list = devices_;
            for (auto& d : list) d->onPowerChange(true);
            producePowerChange(true);
            hid::IOAllowPowerChange(rootPort_, notification);
            break;
        }
        case hid::kIOMessageCanSystemSleep:
            hid::IOAllowPowerChange(rootPort_, notification);
            break;
        default:
            break;
    }
}

void MacOSBus::refreshBTDevices() {
    if (!hidManager_) return;
    hid::CFSetRef set = IOHIDManagerCopyDevices(hidManager_);
    if (!set) return;
    CFSetApplyFunction(set, deviceReEnumeratedCallback, this);
    CFRelease(set);
}

void MacOSBus::deviceReEnumeratedCallback(const void* value, void* context) {
    auto* bus = static_cast<MacOSBus*>(context);
    if (!bus || !value) return;
    auto* object = static_cast<hid::CFTypeRef>(value);
    if (bus->CFGetTypeID(object) != hid::IOHIDDeviceGetTypeID()) return;
    bus->onDeviceReEnumerated(const_cast<hid::IOHIDDeviceRef>(static_cast<const hid::HIDDevice*>(object)));
}

void MacOSBus::onDeviceReEnumerated(hid::IOHIDDeviceRef device) {
    if (!bluetoothSupport()) return;
    auto transport = stringProperty(device, "Transport");
    auto address = stringProperty(device, "DeviceAddress");
    if (!transport || *transport != "Bluetooth" || !address) return;
    adoptHandle(*address, device);
}

// A listed Bluetooth device with this very address takes the new handle and opens: the device
// object stays the same, so no event is produced.
bool MacOSBus::adoptHandle(const std::string& address, hid::IOHIDDeviceRef device) {
    for (auto& listed : devices_) {
        const std::string own = listed->getBTAddress();
        if (listed->isBluetoothDevice() && !own.empty() && own == address) {
            listed->setHandle(device);
            listed->open();
            if (g_agent_build && !listed->isDriverSupportedBTDevice())
                listed->reportConnect("MacOSBus::adoptHandle");
            return true;
        }
    }
    return false;
}

// ---- Bluetooth preferences watch ------------------------------------------------------------

void MacOSBus::startBluetoothMonitor(std::shared_ptr<IHardwareDevice> device) {
    if (monitor_ || !bluetoothSupport() || !device || device->bus_type() != BusType::Bluetooth) return;
    hid::FSEventStreamContext context;
    context.info = this;
    monitor_ = hid::FSEventStreamCreate(hid::kCFAllocatorDefault, bluetoothMonitorCallback, &context,
                                        {kPreferencesFolder}, hid::kFSEventStreamEventIdSinceNow,
                                        kMonitorLatencySeconds, hid::kFSEventStreamCreateFlagFileEvents);
    if (!monitor_) return;
    hid::FSEventStreamScheduleWithRunLoop(monitor_, hid::CFRunLoopGetMain(), hid::kCFRunLoopDefaultMode);
    hid::FSEventStreamStart(monitor_);
}

void MacOSBus::stopBluetoothMonitor() {
    if (!monitor_) return;
    hid::FSEventStreamStop(monitor_);
    hid::FSEventStreamInvalidate(monitor_);
    hid::FSEventStreamRelease(monitor_);
    monitor_ = nullptr;
}

void MacOSBus::bluetoothMonitorCallback(hid::FSEventStreamRef, void* info, std::size_t numEvents,
                                        void* eventPaths, const hid::FSEventStreamEventFlags[],
                                        const hid::FSEventStreamEventId[]) {
    auto* bus = static_cast<MacOSBus*>(info);
    auto** paths = static_cast<char**>(eventPaths);
    if (!bus || !paths) return;
    for (std::size_t i = 0; i < numEvents; ++i)
        if (paths[i] && std::strcmp(paths[i], kBluetoothPreferences) == 0) bus->refresh();
}

// ---- product-id cache -----------------------------------------------------------------------

namespace {

// The remembered product ids; none when there is no file. A file that cannot be what this library
// writes (a link, a pipe, a folder, damaged text) is kept aside with a log line, so that the next
// write does not take the pairings it may still hold. A file that is there but cannot be read (no
// permission, an input error) is told and marked to be kept as it is: it may hold every pairing.
struct PidCacheFile {
    std::optional<platform::Value::Dictionary> entries;
    bool keep = false;  // not to be replaced by the next write
};

PidCacheFile readPidCacheFile(const std::string& path) {
    PidCacheFile file;
    const int fd = platform::openRegularFile(path, platform::kPropertyListFileLimit, O_RDONLY | O_NOFOLLOW);
    const int openError = errno;
    std::vector<std::uint8_t> bytes;
    const bool read = fd >= 0 && platform::readToEnd(fd, platform::kPropertyListFileLimit, bytes);
    const int readError = errno;
    if (fd >= 0) ::close(fd);
    // Refused by the open: a link (ELOOP), a pipe, device or folder (EINVAL), too large (EFBIG).
    const bool refused = fd < 0 && (openError == ELOOP || openError == EINVAL || openError == EFBIG);
    if (fd < 0 && (openError == ENOENT || openError == ENOTDIR)) return file;
    if ((fd < 0 && !refused) || (fd >= 0 && !read && readError != EFBIG)) {
        platform::logf(platform::LogLevel::Error,
                       "paired-devices list %s cannot be read (%s); it is not overwritten", path.c_str(),
                       std::strerror(fd < 0 ? openError : readError));
        file.keep = true;
        return file;
    }
    std::string why = fd < 0 && openError == ELOOP ? "is a link" : "is not a regular file of its size";
    if (read) {
        file.entries = platform::parsePropertyListDictionary(bytes, why);
        if (file.entries) return file;
    }
    // One that cannot be moved aside stays as it is too.
    file.keep = !platform::keepDamagedFileAside(path, "paired-devices list", why);
    return file;
}

}  // namespace

void MacOSBus::persistent_data_directory(std::string dir) {
    {
        std::lock_guard<std::mutex> lock(pidLock_);
        persistentDirectory_ = dir;
        if (dir.empty()) return;
        PidCacheFile file = readPidCacheFile(platform::hostPath(dir + kPidCacheFile));
        keepPidCacheFile_ = file.keep;
        if (file.entries)
            for (const auto& [address, value] : *file.entries) {
                // Only plausible product ids: the file is outside input.
                const std::int64_t pid = value.integerValue();
                if (pid > 0 && pid <= 0xFFFF) pidCache_[address] = static_cast<std::int32_t>(pid);
            }
        savePidCacheLocked();
    }
    devices();
}

std::map<std::string, std::int32_t> MacOSBus::pidCache() const {
    std::lock_guard<std::mutex> lock(pidLock_);
    return pidCache_;
}

bool MacOSBus::lookupPid(const char* address, int& pid) {
    if (!address) return false;
    std::lock_guard<std::mutex> lock(pidLock_);
    auto it = pidCache_.find(address);
    if (it == pidCache_.end()) return false;
    pid = it->second;
    return true;
}

// Called by devices opening on commanding threads as well as on the main loop.
void MacOSBus::cachePid(const char* address, int pid) {
    if (!address) return;
    std::lock_guard<std::mutex> lock(pidLock_);
    auto it = pidCache_.find(address);
    if (it != pidCache_.end() && it->second == pid) return;
    pidCache_[address] = pid;
    savePidCacheLocked();
}

void MacOSBus::savePidCache() {
    std::lock_guard<std::mutex> lock(pidLock_);
    savePidCacheLocked();
}

void MacOSBus::savePidCacheLocked() {
    if (persistentDirectory_.empty() || keepPidCacheFile_) return;
    platform::Value::Dictionary dict;
    for (const auto& [address, pid] : pidCache_) dict[address] = platform::Value(pid);
    platform::writePropertyList(platform::hostPath(persistentDirectory_ + kPidCacheFile),
                                platform::Value(dict));
}

}  // namespace devio
