#include "platform/hid/VirtualHid.h"

#include <algorithm>

#include "platform/hid/HIDInternal.h"

namespace platform::hid {

// ---- matching -------------------------------------------------------------------------------

namespace {
bool pairMatches(const Value& criterion, const Value& pair) {
    if (!criterion.isDictionary() || !pair.isDictionary()) return false;
    const Value* wantPage = criterion.find("DeviceUsagePage");
    const Value* page = pair.find("DeviceUsagePage");
    if (wantPage && (!page || page->integer(-1) != wantPage->integer(-2))) return false;
    const Value* wantUsage = criterion.find("DeviceUsage");
    const Value* usage = pair.find("DeviceUsage");
    if (wantUsage && (!usage || usage->integer(-1) != wantUsage->integer(-2))) return false;
    return true;
}

bool sameValue(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return a.integer() == b.integer();
    return a == b;
}
}  // namespace

bool deviceMatches(const Value::Dictionary& deviceProperties, const Value& matching) {
    if (matching.isNull()) return true;  // no criteria: every device
    if (!matching.isDictionary()) return false;
    for (const auto& [key, want] : matching.dictionary()) {
        auto it = deviceProperties.find(key);
        if (key == "DeviceUsagePairs") {
            if (it == deviceProperties.end() || !it->second.isArray() || !want.isArray()) return false;
            bool any = false;
            for (const auto& criterion : want.array())
                for (const auto& pair : it->second.array())
                    if (pairMatches(criterion, pair)) any = true;
            if (!any) return false;
            continue;
        }
        if (it == deviceProperties.end() || !sameValue(want, it->second)) return false;
    }
    return true;
}

Value::Dictionary HidDeviceDescription::properties() const {
    Value::Dictionary p;
    p["VendorID"] = Value(static_cast<long long>(vendorId));
    p["ProductID"] = Value(static_cast<long long>(productId));
    Value::Array pairs;
    for (const auto& [page, usage] : usagePairs) {
        Value::Dictionary pair{{"DeviceUsagePage", Value(static_cast<long long>(page))}};
        if (usage) pair["DeviceUsage"] = Value(static_cast<long long>(*usage));
        pairs.emplace_back(std::move(pair));
    }
    p["DeviceUsagePairs"] = Value(std::move(pairs));
    if (!serialNumber.empty()) p["SerialNumber"] = Value(serialNumber);
    if (!product.empty()) p["Product"] = Value(product);
    if (transport) p["Transport"] = Value(*transport);
    if (deviceAddress) p["DeviceAddress"] = Value(*deviceAddress);
    if (locationId) p["LocationID"] = Value(static_cast<long long>(*locationId));
    p["MaxInputReportSize"] = Value(static_cast<long long>(maxInputReportSize));
    return p;
}

// ---- registry -------------------------------------------------------------------------------

Registry& Registry::instance() {
    static Registry* registry = new Registry();  // lives as long as any object may call it
    return *registry;
}

void Registry::addManager(HIDManagerImpl* manager) {
    std::lock_guard<std::mutex> lock(mutex_);
    managers_.push_back(manager);
}

void Registry::removeManager(HIDManagerImpl* manager) {
    std::lock_guard<std::mutex> lock(mutex_);
    managers_.erase(std::remove(managers_.begin(), managers_.end(), manager), managers_.end());
}

std::vector<Retained<HIDDeviceImpl>> Registry::devicesMatching(const HIDManagerImpl& manager) {
    std::vector<std::shared_ptr<VirtualHidDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices = plugged_;
    }
    std::vector<Retained<HIDDeviceImpl>> out;
    for (auto& d : devices)
        if (manager.matches(*impl(d->ref()))) out.emplace_back(impl(d->ref()));
    return out;
}

namespace {
// Managers that are alive now, each with a reference held for the caller.
std::vector<Retained<HIDManagerImpl>> aliveManagers(std::mutex& mutex,
                                                    const std::vector<HIDManagerImpl*>& managers) {
    std::vector<Retained<HIDManagerImpl>> out;
    std::lock_guard<std::mutex> lock(mutex);
    for (HIDManagerImpl* m : managers) {
        if (!m->retainIfAlive()) continue;
        out.emplace_back(m);
        m->release();  // Retained took its own
    }
    return out;
}
}  // namespace

std::shared_ptr<VirtualHidDevice> Registry::plug(Value::Dictionary properties, std::string path,
                                                 std::weak_ptr<DeviceBackend> backend) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path.empty()) {
            const Value* product = nullptr;
            auto it = properties.find("Product");
            if (it != properties.end()) product = &it->second;
            path = "IOService:/VirtualHID/" +
                   (product && product->isString() ? product->string() : "Device") + "@" +
                   std::to_string(nextPathIndex_++);
        }
    }
    auto* device = new HIDDeviceImpl(std::move(properties), path);
    device->setBackend(std::move(backend));
    device->setPlugged(true);
    auto handle = std::make_shared<VirtualHidDevice>(device, path);
    device->release();  // the handle holds it now
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_.push_back(handle);
    }
    for (auto& m : aliveManagers(mutex_, managers_))
        if (m->matches(*device)) m->deviceArrived(device);
    return handle;
}

void Registry::unplug(HIDDeviceImpl* device, bool notify) {
    std::shared_ptr<VirtualHidDevice> handle;  // keeps the device until the callbacks are queued
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it =
            std::find_if(plugged_.begin(), plugged_.end(), [&](const auto& h) { return h->ref() == device; });
        if (it == plugged_.end()) return;
        handle = *it;
        plugged_.erase(it);
    }
    std::vector<Retained<HIDManagerImpl>> interested;
    if (notify)
        for (auto& m : aliveManagers(mutex_, managers_))
            if (m->matches(*device)) interested.push_back(m);
    device->setPlugged(false);
    for (auto& m : interested) m->deviceRemoved(device);
}

std::vector<std::shared_ptr<VirtualHidDevice>> Registry::plugged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

void Registry::reset() {
    std::vector<std::shared_ptr<VirtualHidDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices.swap(plugged_);
    }
    for (auto& d : devices) impl(d->ref())->setPlugged(false);
}

void Registry::addLiveDevice(HIDDeviceImpl* device, io_service_t service) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_[service] = device;
}

void Registry::removeLiveDevice(io_service_t service) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(service);
}

std::string Registry::pathOf(io_service_t service, bool& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(service);
    found = it != live_.end();
    return found ? it->second->path() : std::string();
}

std::size_t Registry::liveManagers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return managers_.size();
}

std::size_t Registry::liveDevices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

io_service_t Registry::nextService() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextService_++;
}

// ---- public handle --------------------------------------------------------------------------

VirtualHidDevice::VirtualHidDevice(IOHIDDeviceRef device, std::string path)
    : device_(device), path_(std::move(path)) {
    device_->retain();
}

VirtualHidDevice::~VirtualHidDevice() {
    device_->release();
}

void VirtualHidDevice::pushInputReport(std::vector<std::uint8_t> report) {
    impl(device_)->pushInput(std::move(report));
}
void VirtualHidDevice::unplug() {
    Registry::instance().unplug(impl(device_), true);
}
bool VirtualHidDevice::plugged() const {
    return impl(device_)->plugged();
}
void VirtualHidDevice::scriptWriteResults(std::vector<IOReturn> codes) {
    impl(device_)->scriptWriteResults(std::move(codes));
}
void VirtualHidDevice::setOpenResult(IOReturn code) {
    impl(device_)->setOpenResult(code);
}
void VirtualHidDevice::setBackend(std::weak_ptr<DeviceBackend> backend) {
    impl(device_)->setBackend(std::move(backend));
}
std::vector<std::vector<std::uint8_t>> VirtualHidDevice::outputReports() const {
    return impl(device_)->outputReports();
}
std::uint64_t VirtualHidDevice::outputReportCount() const {
    return impl(device_)->outputReportCount();
}
int VirtualHidDevice::openCount() const {
    return impl(device_)->openCount();
}
std::size_t VirtualHidDevice::scheduledLoopCount() const {
    return impl(device_)->scheduledLoopCount();
}
bool VirtualHidDevice::hasInputCallback() const {
    return impl(device_)->hasInputCallback();
}

std::shared_ptr<VirtualHidDevice> plugDevice(const HidDeviceDescription& description,
                                             std::weak_ptr<DeviceBackend> backend) {
    return Registry::instance().plug(description.properties(), description.registryPath, std::move(backend));
}

std::shared_ptr<VirtualHidDevice> plugDevice(Value::Dictionary properties, std::string registryPath,
                                             std::weak_ptr<DeviceBackend> backend) {
    return Registry::instance().plug(std::move(properties), std::move(registryPath), std::move(backend));
}

std::vector<std::shared_ptr<VirtualHidDevice>> pluggedDevices() {
    return Registry::instance().plugged();
}
void resetRegistryForTesting() {
    Registry::instance().reset();
}
std::size_t liveManagerCount() {
    return Registry::instance().liveManagers();
}
std::size_t liveDeviceCount() {
    return Registry::instance().liveDevices();
}

}  // namespace platform::hid
