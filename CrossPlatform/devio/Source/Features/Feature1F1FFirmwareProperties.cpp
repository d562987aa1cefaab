#include "Features/Feature1F1FFirmwareProperties.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"
#include "platform/core/Log.h"

namespace devio {

namespace {

constexpr unsigned kKindInt32 = 0;
constexpr unsigned kKindFloat = 1;
constexpr std::size_t kPropertyReply = 16;

// Values of this feature travel little-endian, unlike the rest of the protocol.
std::uint32_t le32(const std::vector<Byte>& b, std::size_t at) {
    return U(b[at]) | (U(b[at + 1]) << 8) | (U(b[at + 2]) << 16) | (std::uint32_t(U(b[at + 3])) << 24);
}
int int32FromBuffer(const std::vector<Byte>& b, std::size_t at) {
    return static_cast<std::int32_t>(le32(b, at));
}
float floatFromBuffer(const std::vector<Byte>& b, std::size_t at) {
    const std::uint32_t bits = le32(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
void putLe32(std::vector<Byte>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = B(v >> (8 * i));
}
std::uint32_t floatBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

// ---- property ----

Feature1F1FFirmwareProperty::Feature1F1FFirmwareProperty(IFeature1F1FFirmwareProperties* owner,
                                                         unsigned int index, std::weak_ptr<void> ownerAlive)
    : owner_(owner), ownerAlive_(ownerAlive), tracksOwner_(ownerAlive.lock() != nullptr), index_(index) {}

IFeature1F1FFirmwareProperties* Feature1F1FFirmwareProperty::owner() {
    if (!owner_ || (tracksOwner_ && ownerAlive_.expired())) {
        set_error(ERR_GONE);
        return nullptr;
    }
    return owner_;
}

void Feature1F1FFirmwareProperty::sendNotification() {
    produce([](Notification* s) { s->onPropertyChanged(); },
            "IFeature1F1FFirmwareProperty::Notification::onPropertyChanged");
}

std::string Feature1F1FFirmwareProperty::name() {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}
bool Feature1F1FFirmwareProperty::isReadOnly() {
    std::lock_guard<std::mutex> guard(lock_);
    return readOnly_;
}
bool Feature1F1FFirmwareProperty::canPersist() {
    std::lock_guard<std::mutex> guard(lock_);
    return canPersist_;
}
unsigned int Feature1F1FFirmwareProperty::dataSizeInBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return m_dataSizeInBytes;
}
bool Feature1F1FFirmwareProperty::hasMinMax() {
    std::lock_guard<std::mutex> guard(lock_);
    return hasMinMax_;
}
bool Feature1F1FFirmwareProperty::subscribed() {
    std::lock_guard<std::mutex> guard(lock_);
    return subscribed_;
}
void Feature1F1FFirmwareProperty::setSubscribed(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    subscribed_ = on;
}
bool Feature1F1FFirmwareProperty::subscribe() {
    auto* o = owner();
    return o && o->Subscribe(this);
}
bool Feature1F1FFirmwareProperty::unsubscribe() {
    auto* o = owner();
    return o && o->Unsubscribe(this);
}
bool Feature1F1FFirmwareProperty::isInt32() {
    std::lock_guard<std::mutex> guard(lock_);
    return isInt32_;
}
int Feature1F1FFirmwareProperty::valueInt32() {
    std::lock_guard<std::mutex> guard(lock_);
    return currInt_;
}
int Feature1F1FFirmwareProperty::minValueInt32() {
    std::lock_guard<std::mutex> guard(lock_);
    return minInt_;
}
int Feature1F1FFirmwareProperty::maxValueInt32() {
    std::lock_guard<std::mutex> guard(lock_);
    return maxInt_;
}
bool Feature1F1FFirmwareProperty::setValueInt32(int value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        currInt_ = value;
    }
    auto* o = owner();
    return o && o->SetValue(this);
}
bool Feature1F1FFirmwareProperty::isFloat() {
    std::lock_guard<std::mutex> guard(lock_);
    return isFloat_;
}
float Feature1F1FFirmwareProperty::valueFloat() {
    std::lock_guard<std::mutex> guard(lock_);
    return currFloat_;
}
float Feature1F1FFirmwareProperty::minValueFloat() {
    std::lock_guard<std::mutex> guard(lock_);
    return minFloat_;
}
float Feature1F1FFirmwareProperty::maxValueFloat() {
    std::lock_guard<std::mutex> guard(lock_);
    return maxFloat_;
}
bool Feature1F1FFirmwareProperty::setValueFloat(float value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        currFloat_ = value;
    }
    auto* o = owner();
    return o && o->SetValue(this);
}
void Feature1F1FFirmwareProperty::setName(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    name_ = name;
}

bool Feature1F1FFirmwareProperty::setInfo(bool readOnly, bool canPersist, bool hasMinMax, Byte type) {
    std::lock_guard<std::mutex> guard(lock_);
    readOnly_ = readOnly;
    canPersist_ = canPersist;
    hasMinMax_ = hasMinMax;
    m_dataSizeInBytes = U(type) & 0x0F;
    const unsigned kind = (U(type) >> 4) & 7;
    isInt32_ = isFloat_ = false;
    if (kind != kKindInt32 && kind != kKindFloat) return true;
    // Both kinds are 4-byte values; any other size would make every later read run off its entry.
    if (m_dataSizeInBytes != 4) return false;
    (kind == kKindFloat ? isFloat_ : isInt32_) = true;
    return true;
}

void Feature1F1FFirmwareProperty::getCurrMinMaxFromBuffer(const std::vector<Byte>& buffer) {
    std::unique_lock<std::mutex> guard(lock_);
    if (buffer.size() < (hasMinMax_ ? 12u : 4u)) return;
    if (isInt32_) {
        currInt_ = int32FromBuffer(buffer, 0);
        if (hasMinMax_) {
            minInt_ = int32FromBuffer(buffer, 4);
            maxInt_ = int32FromBuffer(buffer, 8);
        } else {
            minInt_ = std::numeric_limits<std::int32_t>::min();
            maxInt_ = std::numeric_limits<std::int32_t>::max();
            hasMinMax_ = true;
        }
        const int c = currInt_, lo = minInt_, hi = maxInt_;
        guard.unlock();
        platform::logf(platform::LogLevel::Debug, "cmm: %d %d %d", c, lo, hi);
    } else if (isFloat_) {
        currFloat_ = floatFromBuffer(buffer, 0);
        if (hasMinMax_) {
            minFloat_ = floatFromBuffer(buffer, 4);
            maxFloat_ = floatFromBuffer(buffer, 8);
        } else {
            minFloat_ = -std::numeric_limits<float>::max();
            maxFloat_ = std::numeric_limits<float>::max();
            hasMinMax_ = true;
        }
    }
}

void Feature1F1FFirmwareProperty::getCurrFromBuffer(const std::vector<Byte>& buffer, unsigned int offset) {
    std::lock_guard<std::mutex> guard(lock_);
    if (std::size_t(offset) + 4 > buffer.size()) return;
    if (isInt32_) {
        currInt_ = int32FromBuffer(buffer, offset);
    } else if (isFloat_) {
        currFloat_ = floatFromBuffer(buffer, offset);
    }
}

void Feature1F1FFirmwareProperty::setCurrToBuffer(std::vector<Byte>& buffer, unsigned int offset) {
    std::lock_guard<std::mutex> guard(lock_);
    if (std::size_t(offset) + 4 > buffer.size()) return;
    if (isInt32_) {
        putLe32(buffer, offset, static_cast<std::uint32_t>(currInt_));
    } else if (isFloat_) {
        putLe32(buffer, offset, floatBits(currFloat_));
    }
}

// ---- feature ----

Feature1F1FFirmwareProperties::Feature1F1FFirmwareProperties(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1F1FFirmwareProperties::GetCount(unsigned int* count) {
    return queryFirstByte(0, {}, Cached::No, count);
}

bool Feature1F1FFirmwareProperties::propertyQuery(int function, IFeature1F1FFirmwareProperty* property,
                                                  const std::vector<Byte>& params,
                                                  std::vector<Byte>& payload) {
    if (!reply::query(*this, function, params, Cached::No, kPropertyReply, payload)) return false;
    if (U(payload[0]) == (property->index() & 0xFF)) return true;
    set_error(ERR_ECHO_MISMATCH);
    return false;
}

bool Feature1F1FFirmwareProperties::GetInfo(IFeature1F1FFirmwareProperty* property) {
    if (!property) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    if (!propertyQuery(1, property, {B(property->index())}, payload)) return false;
    const unsigned type = U(payload[1]), flags = U(payload[2]);
    if (!property->setInfo((flags & 2) != 0, (type & 0x80) != 0, (flags & 1) != 0, B(type))) {
        set_error(ERR_GENERAL);
        return false;
    }
    property->getCurrMinMaxFromBuffer(std::vector<Byte>(payload.begin() + 3, payload.end()));
    return true;
}

bool Feature1F1FFirmwareProperties::GetName(IFeature1F1FFirmwareProperty* property) {
    if (!property) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    if (!propertyQuery(2, property, {B(property->index())}, payload)) return false;
    std::string name;
    for (std::size_t i = 1; i < payload.size(); ++i) name.push_back(static_cast<char>(U(payload[i])));
    property->setName(name);
    return true;
}

bool Feature1F1FFirmwareProperties::GetValue(IFeature1F1FFirmwareProperty* property) {
    if (!property) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    if (!propertyQuery(3, property, {B(property->index()), B(0xFF)}, payload)) return false;
    property->getCurrFromBuffer(payload, 2);
    return true;
}

bool Feature1F1FFirmwareProperties::SetValue(IFeature1F1FFirmwareProperty* property) {
    if (!property) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> params(16, B(0));
    params[0] = B(property->index());
    params[1] = B(0x04);
    property->setCurrToBuffer(params, 2);
    params[6] = B(0xFF);
    std::vector<Byte> payload;
    if (!propertyQuery(4, property, params, payload)) return false;
    property->getCurrFromBuffer(payload, 2);
    return true;
}

bool Feature1F1FFirmwareProperties::subscription(int function, IFeature1F1FFirmwareProperty* property,
                                                 bool on) {
    if (!property) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    if (!propertyQuery(function, property, {B(property->index()), B(0xFF)}, payload)) return false;
    if (auto* known = dynamic_cast<Feature1F1FFirmwareProperty*>(property)) known->setSubscribed(on);
    return true;
}

bool Feature1F1FFirmwareProperties::Subscribe(IFeature1F1FFirmwareProperty* property) {
    return subscription(5, property, true);
}

bool Feature1F1FFirmwareProperties::Unsubscribe(IFeature1F1FFirmwareProperty* property) {
    return subscription(6, property, false);
}

bool Feature1F1FFirmwareProperties::GetAll() {
    unsigned int count = 0;
    if (!GetCount(&count)) return false;
    platform::logf(platform::LogLevel::Debug, "props: %u", count);
    {
        std::lock_guard<std::mutex> guard(listLock_);
        properties_.resize(count);
    }
    for (unsigned int i = 0; i < count; ++i) {
        auto property = std::make_shared<Feature1F1FFirmwareProperty>(this, i, weak_from_this());
        {
            std::lock_guard<std::mutex> guard(listLock_);
            if (i < properties_.size()) properties_[i] = property;
        }
        if (!GetName(property.get())) return false;
        if (!GetInfo(property.get())) return false;
    }
    return true;
}

unsigned int Feature1F1FFirmwareProperties::GetPropertyCount() {
    std::lock_guard<std::mutex> guard(listLock_);
    return static_cast<unsigned int>(properties_.size());
}

std::shared_ptr<IFeature1F1FFirmwareProperty> Feature1F1FFirmwareProperties::GetPropertyAt(
    unsigned int index) {
    std::lock_guard<std::mutex> guard(listLock_);
    return index < properties_.size() ? properties_[index] : nullptr;
}

void Feature1F1FFirmwareProperties::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.empty()) return;
    std::size_t pos = 0;
    while (pos < payload.size()) {
        const unsigned index = U(payload[pos]);
        if (index == 0xFF) break;
        auto property = GetPropertyAt(index);
        if (!property) break;
        const bool valued = property->isInt32() || property->isFloat();
        if (valued && pos + 2 + 4 > payload.size()) break;
        property->getCurrFromBuffer(payload, static_cast<unsigned int>(pos + 2));
        property->sendNotification();
        pos += 2 + property->dataSizeInBytes();
    }
}

DEVIO_FEATURE_UNIT(1F1F, Feature1F1FFirmwareProperties)

}  // namespace devio
