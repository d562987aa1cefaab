#include <algorithm>
#include <cstring>

#include "platform/hid/HIDInternal.h"

namespace platform::hid {

namespace {
enum : CFTypeID {
    kNullType = 1,
    kBooleanType,
    kNumberType,
    kStringType,
    kDataType,
    kDateType,
    kArrayType,
    kDictionaryType,
    kSetType,
    kManagerType,
    kDeviceType,
};

CFTypeID typeFor(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null:
            return kNullType;
        case Value::Type::Bool:
            return kBooleanType;
        case Value::Type::Integer:
        case Value::Type::Real:
            return kNumberType;
        case Value::Type::String:
            return kStringType;
        case Value::Type::Data:
            return kDataType;
        case Value::Type::Date:
            return kDateType;
        case Value::Type::Array:
            return kArrayType;
        case Value::Type::Dictionary:
            return kDictionaryType;
    }
    return kNullType;
}

std::shared_ptr<platform::RunLoop> sharedLoop(CFRunLoopRef loop) {
    return loop ? loop->shared_from_this() : nullptr;
}
}  // namespace

// ---- Object ---------------------------------------------------------------------------------

void Object::release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool Object::retainIfAlive() const {
    CFIndex n = refs_.load();
    while (n > 0)
        if (refs_.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

PropertyObject::PropertyObject(Value v) : Object(typeFor(v)), value_(std::move(v)) {}

CFTypeID IOHIDManagerGetTypeID() {
    return kManagerType;
}
CFTypeID IOHIDDeviceGetTypeID() {
    return kDeviceType;
}
CFTypeID CFSetGetTypeID() {
    return kSetType;
}
CFTypeID CFNullGetTypeID() {
    return kNullType;
}
CFTypeID CFBooleanGetTypeID() {
    return kBooleanType;
}
CFTypeID CFNumberGetTypeID() {
    return kNumberType;
}
CFTypeID CFStringGetTypeID() {
    return kStringType;
}
CFTypeID CFDataGetTypeID() {
    return kDataType;
}
CFTypeID CFDateGetTypeID() {
    return kDateType;
}
CFTypeID CFArrayGetTypeID() {
    return kArrayType;
}
CFTypeID CFDictionaryGetTypeID() {
    return kDictionaryType;
}

CFTypeRef CFRetain(CFTypeRef object) {
    if (object) object->retain();
    return object;
}

void CFRelease(CFTypeRef object) {
    if (object) object->release();
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    return object ? object->retainCount() : 0;
}

CFTypeID CFGetTypeID(CFTypeRef object) {
    return object ? object->typeID() : 0;
}

HIDSetImpl::HIDSetImpl(std::vector<Retained<HIDDeviceImpl>> members)
    : HIDSet(kSetType), members_(std::move(members)) {}

void CFSetApplyFunction(CFSetRef set, CFSetApplierFunction applier, void* context) {
    if (!set || !applier) return;
    for (const auto& member : impl(set)->members())
        applier(static_cast<const Object*>(member.get()), context);
}

CFIndex CFSetGetCount(CFSetRef set) {
    return set ? static_cast<CFIndex>(impl(set)->members().size()) : 0;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
    if (!valuePtr) return nullptr;
    if (type == kCFNumberSInt32Type)
        return new PropertyObject(Value(*static_cast<const std::int32_t*>(valuePtr)));
    if (type == kCFNumberSInt64Type)
        return new PropertyObject(Value(static_cast<long long>(*static_cast<const std::int64_t*>(valuePtr))));
    return nullptr;
}

bool CFNumberGetValue(CFTypeRef number, CFNumberType type, void* valuePtr) {
    const Value* v = valueOf(number);
    if (!v || !v->isNumber() || !valuePtr) return false;
    const std::int64_t n = v->integer();
    if (type == kCFNumberSInt32Type) {
        *static_cast<std::int32_t*>(valuePtr) = static_cast<std::int32_t>(n);
        return n >= INT32_MIN && n <= INT32_MAX;
    }
    if (type == kCFNumberSInt64Type) {
        *static_cast<std::int64_t*>(valuePtr) = n;
        return true;
    }
    return false;
}

CFTypeRef CFStringCreateWithCString(CFAllocatorRef, const char* text) {
    return text ? new PropertyObject(Value(std::string(text))) : nullptr;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const CFStringRef* keys, const CFTypeRef* values,
                                   CFIndex count) {
    Value::Dictionary dict;
    for (CFIndex i = 0; i < count; ++i) {
        const Value* v = valueOf(values[i]);
        if (keys[i] && v) dict[keys[i]] = *v;
    }
    return new PropertyObject(Value(std::move(dict)));
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const CFTypeRef* values, CFIndex count) {
    Value::Array items;
    for (CFIndex i = 0; i < count; ++i)
        if (const Value* v = valueOf(values[i])) items.push_back(*v);
    return new PropertyObject(Value(std::move(items)));
}

const Value* valueOf(CFTypeRef object) {
    auto* p = dynamic_cast<const PropertyObject*>(object);
    return p ? &p->value() : nullptr;
}

// ---- run loops ------------------------------------------------------------------------------

CFRunLoopRef CFRunLoopGetCurrent() {
    return platform::RunLoop::current().get();
}
CFRunLoopRef CFRunLoopGetMain() {
    return platform::RunLoop::main().get();
}

void CFRunLoopStop(CFRunLoopRef loop) {
    if (loop) loop->stop();
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
    if (loop) loop->wake();
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef) {
    if (loop && source) loop->addSource(source->shared_from_this());
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef) {
    if (loop && source) loop->removeSource(source->shared_from_this());
}

// ---- HID manager ----------------------------------------------------------------------------

HIDManagerImpl::HIDManagerImpl() : HIDManager(kManagerType) {
    Registry::instance().addManager(this);
}

HIDManagerImpl::~HIDManagerImpl() {
    Registry::instance().removeManager(this);
}

void HIDManagerImpl::setMatching(const Value* matching) {
    std::shared_ptr<platform::RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hasMatching_ = true;
        matching_ = matching ? *matching : Value();
        loop = loop_.lock();
    }
    // Devices already present are announced once the manager runs on a loop.
    if (loop)
        for (auto& d : Registry::instance().devicesMatching(*this)) deviceArrived(d.get());
}

bool HIDManagerImpl::matches(const HIDDeviceImpl& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasMatching_ || closed_) return false;
    return deviceMatches(device.properties(), matching_);
}

void HIDManagerImpl::setMatchingCallback(IOHIDDeviceCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    matchingCallback_ = callback;
    matchingContext_ = context;
}

void HIDManagerImpl::setRemovalCallback(IOHIDDeviceCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    removalCallback_ = callback;
    removalContext_ = context;
}

void HIDManagerImpl::schedule(CFRunLoopRef loop) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = sharedLoop(loop);
    }
    for (auto& d : Registry::instance().devicesMatching(*this)) deviceArrived(d.get());
}

void HIDManagerImpl::unschedule(CFRunLoopRef loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loop_.lock().get() == loop) loop_.reset();
}

void HIDManagerImpl::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

void HIDManagerImpl::deviceArrived(HIDDeviceImpl* device) {
    post(device, true);
}
void HIDManagerImpl::deviceRemoved(HIDDeviceImpl* device) {
    post(device, false);
}

void HIDManagerImpl::post(HIDDeviceImpl* device, bool arrival) {
    std::shared_ptr<platform::RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_.lock();
    }
    if (!loop) return;
    Retained<HIDManagerImpl> self(this);
    Retained<HIDDeviceImpl> dev(device);
    loop->perform([self, dev, arrival] {
        IOHIDDeviceCallback cb;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->closed_) return;
            cb = arrival ? self->matchingCallback_ : self->removalCallback_;
            ctx = arrival ? self->matchingContext_ : self->removalContext_;
        }
        if (cb) cb(ctx, kIOReturnSuccess, self.get(), dev.get());
    });
}

IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef, IOOptionBits) {
    return new HIDManagerImpl();
}

IOReturn IOHIDManagerClose(IOHIDManagerRef manager, IOOptionBits) {
    if (!manager) return kIOReturnBadArgument;
    impl(manager)->close();
    return kIOReturnSuccess;
}

CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef manager) {
    if (!manager) return nullptr;
    return new HIDSetImpl(Registry::instance().devicesMatching(*impl(manager)));
}

void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager, CFDictionaryRef matching) {
    if (manager) impl(manager)->setMatching(valueOf(matching));
}

void IOHIDManagerRegisterDeviceMatchingCallback(IOHIDManagerRef manager, IOHIDDeviceCallback callback,
                                                void* context) {
    if (manager) impl(manager)->setMatchingCallback(callback, context);
}

void IOHIDManagerRegisterDeviceRemovalCallback(IOHIDManagerRef manager, IOHIDDeviceCallback callback,
                                               void* context) {
    if (manager) impl(manager)->setRemovalCallback(callback, context);
}

void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef manager, CFRunLoopRef loop, CFStringRef) {
    if (manager && loop) impl(manager)->schedule(loop);
}

void IOHIDManagerUnscheduleFromRunLoop(IOHIDManagerRef manager, CFRunLoopRef loop, CFStringRef) {
    if (manager) impl(manager)->unschedule(loop);
}

// ---- HID device -----------------------------------------------------------------------------

HIDDeviceImpl::HIDDeviceImpl(Value::Dictionary properties, std::string path)
    : HIDDevice(kDeviceType),
      properties_(std::move(properties)),
      path_(std::move(path)),
      service_(Registry::instance().nextService()) {
    source_ = platform::RunLoopSource::create([this] { deliverInput(); });
    Registry::instance().addLiveDevice(this, service_);
}

HIDDeviceImpl::~HIDDeviceImpl() {
    Registry::instance().removeLiveDevice(service_);
    std::vector<std::weak_ptr<platform::RunLoop>> loops;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loops.swap(loops_);
    }
    for (auto& weak : loops)
        if (auto loop = weak.lock()) loop->removeSource(source_);
}

CFTypeRef HIDDeviceImpl::property(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = propertyObjects_.find(key);
    if (it != propertyObjects_.end()) return it->second.get();
    auto p = properties_.find(key);
    if (p == properties_.end()) return nullptr;
    auto& slot = propertyObjects_[key];
    slot = std::make_unique<PropertyObject>(p->second);
    return slot.get();
}

bool HIDDeviceImpl::plugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

void HIDDeviceImpl::setPlugged(bool plugged) {
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = plugged;
    if (!plugged) pendingInput_.clear();
}

IOReturn HIDDeviceImpl::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_) return kIOReturnNoDevice;
    ++openCount_;
    return openResult_;
}

IOReturn HIDDeviceImpl::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (openCount_ == 0) return kIOReturnNotOpen;
    --openCount_;
    if (openCount_ == 0) pendingInput_.clear();
    return kIOReturnSuccess;
}

IOReturn HIDDeviceImpl::setReport(const std::uint8_t* report, CFIndex length) {
    std::shared_ptr<DeviceBackend> backend;
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plugged_) return kIOReturnNoDevice;
        if (openCount_ == 0) return kIOReturnNotOpen;
        if (!report || length <= 0) return kIOReturnBadArgument;
        if (!writeResults_.empty()) {
            IOReturn r = writeResults_.front();
            writeResults_.pop_front();
            if (r != kIOReturnSuccess) return r;
        }
        bytes.assign(report, report + length);
        outputReports_.push_back(bytes);
        if (outputReports_.size() > VirtualHidDevice::kOutputReportWindow) outputReports_.pop_front();
        ++outputReportCount_;
        backend = backend_.lock();
    }
    if (backend) backend->onOutputReport(bytes);
    return kIOReturnSuccess;
}

void HIDDeviceImpl::schedule(CFRunLoopRef loop) {
    auto shared = sharedLoop(loop);
    if (!shared) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& weak : loops_)
            if (weak.lock() == shared) return;
        loops_.push_back(shared);
    }
    shared->addSource(source_);
}

void HIDDeviceImpl::unschedule(CFRunLoopRef loop) {
    auto shared = sharedLoop(loop);
    if (!shared) return;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it =
            std::remove_if(loops_.begin(), loops_.end(), [&](const std::weak_ptr<platform::RunLoop>& w) {
                auto l = w.lock();
                return !l || l == shared;
            });
        found = it != loops_.end();
        loops_.erase(it, loops_.end());
    }
    if (found) shared->removeSource(source_);
}

void HIDDeviceImpl::registerInput(std::uint8_t* buffer, CFIndex length, IOHIDReportCallback callback,
                                  void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputBuffer_ = buffer;
    inputLength_ = buffer ? length : 0;
    inputCallback_ = callback;
    inputContext_ = context;
}

void HIDDeviceImpl::pushInput(std::vector<std::uint8_t> report) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plugged_ || openCount_ == 0 || !inputCallback_ || loops_.empty() || report.empty()) return;
        pendingInput_.push_back(std::move(report));
    }
    source_->signal();
}

// Runs on a loop the device is scheduled on. The report is copied into the registered buffer
// and handed over with the buffer, as the system does; the callback runs without our lock so it
// may write to the device.
void HIDDeviceImpl::deliverInput() {
    // A callback may drop the last reference to this device on this very thread (its owner goes
    // away while handling a report); one reference is held until the loop is done with it.
    if (!retainIfAlive()) return;
    struct Hold {
        const Object* object;
        ~Hold() { object->release(); }
    } hold{this};
    for (;;) {
        std::vector<std::uint8_t> report;
        IOHIDReportCallback cb;
        void* ctx;
        std::uint8_t* buffer;
        CFIndex n;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pendingInput_.empty()) return;
            report = std::move(pendingInput_.front());
            pendingInput_.pop_front();
            cb = inputCallback_;
            ctx = inputContext_;
            buffer = inputBuffer_;
            n = std::min<CFIndex>(static_cast<CFIndex>(report.size()), inputLength_);
            if (!cb || !buffer || n <= 0) continue;
            std::memcpy(buffer, report.data(), static_cast<std::size_t>(n));
        }
        cb(ctx, kIOReturnSuccess, this, kIOHIDReportTypeInput, report[0], buffer, n);
    }
}

void HIDDeviceImpl::scriptWriteResults(std::vector<IOReturn> codes) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeResults_.assign(codes.begin(), codes.end());
}

void HIDDeviceImpl::setOpenResult(IOReturn code) {
    std::lock_guard<std::mutex> lock(mutex_);
    openResult_ = code;
}

void HIDDeviceImpl::setBackend(std::weak_ptr<DeviceBackend> backend) {
    std::lock_guard<std::mutex> lock(mutex_);
    backend_ = std::move(backend);
}

std::vector<std::vector<std::uint8_t>> HIDDeviceImpl::outputReports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {outputReports_.begin(), outputReports_.end()};
}

std::uint64_t HIDDeviceImpl::outputReportCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputReportCount_;
}

int HIDDeviceImpl::openCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openCount_;
}

std::size_t HIDDeviceImpl::scheduledLoopCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loops_.size();
}

bool HIDDeviceImpl::hasInputCallback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputCallback_ != nullptr;
}

io_service_t IOHIDDeviceGetService(IOHIDDeviceRef device) {
    return device ? impl(device)->service() : 0;
}

kern_return_t IORegistryEntryGetPath(io_registry_entry_t entry, const char* plane, io_string_t path) {
    if (!path || !plane || std::strcmp(plane, kIOServicePlane) != 0) return kIOReturnBadArgument;
    bool found = false;
    std::string p = Registry::instance().pathOf(entry, found);
    if (!found) return kIOReturnBadArgument;
    const std::size_t n = std::min(p.size(), sizeof(io_string_t) - 1);
    std::memcpy(path, p.data(), n);
    path[n] = '\0';
    return KERN_SUCCESS;
}

void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef loop, CFStringRef) {
    if (device) impl(device)->schedule(loop);
}

void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef loop, CFStringRef) {
    if (device) impl(device)->unschedule(loop);
}

IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits) {
    return device ? impl(device)->open() : kIOReturnBadArgument;
}

IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits) {
    return device ? impl(device)->close() : kIOReturnBadArgument;
}

IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex,
                              const std::uint8_t* report, CFIndex reportLength) {
    if (!device || reportType != kIOHIDReportTypeOutput) return kIOReturnBadArgument;
    return impl(device)->setReport(report, reportLength);
}

CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key) {
    return device && key ? impl(device)->property(key) : nullptr;
}

void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, std::uint8_t* report, CFIndex reportLength,
                                            IOHIDReportCallback callback, void* context) {
    if (device) impl(device)->registerInput(report, reportLength, callback, context);
}

}  // namespace platform::hid
