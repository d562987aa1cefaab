#include "Features/Feature8123ForceFeedback.h"

#include <cmath>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {

constexpr std::size_t kFullReply = 16;

// value × scale in single precision, truncated toward zero, clamped; not-a-number counts as 0.
long scaled(float value, float scale, long low, long high) {
    const float product = value * scale;
    if (std::isnan(product)) return 0;
    const float t = std::trunc(product);
    if (t <= static_cast<float>(low)) return low;
    if (t >= static_cast<float>(high)) return high;
    return static_cast<long>(t);
}

// The effect body as it goes on the wire, after the six header bytes.
class Body {
  public:
    explicit Body(std::size_t size) : bytes_(size, B(0)), at_(6) {}
    Body& s16(float v) { return put16(static_cast<unsigned>(scaled(v, 32767.0f, -32768, 32767))); }
    Body& u16(float v) { return put16(static_cast<unsigned>(scaled(v, 32767.0f, 0, 65535))); }
    Body& u8(float v) {
        bytes_[at_++] = B(static_cast<unsigned>(scaled(v, 255.0f, 0, 255)));
        return *this;
    }
    Body& n16(unsigned v) { return put16(v); }
    std::vector<Byte>& bytes() { return bytes_; }

  private:
    Body& put16(unsigned v) {
        bytes_[at_++] = B(v >> 8);
        bytes_[at_++] = B(v);
        return *this;
    }
    std::vector<Byte> bytes_;
    std::size_t at_;
};

}  // namespace

Feature8123ForceFeedback::Feature8123ForceFeedback(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8123ForceFeedback::getInfo(unsigned* first, unsigned* second) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, second ? 2 : 1, p)) return false;
    if (first) *first = U(p[0]);
    if (second) *second = U(p[1]);
    return true;
}

bool Feature8123ForceFeedback::resetAll() {
    std::vector<Byte> p;
    return reply::query(*this, 1, {}, Cached::No, 1, p);
}

void Feature8123ForceFeedback::packEffectHeader(std::vector<Byte>& params, unsigned slot, EffectType type,
                                                ForceAxis axis, bool flag, unsigned first, unsigned second) {
    params[0] = B(slot);
    params[1] = B((flag ? 0x80u : 0u) | ((unsigned(axis) << 4) & 0x70u) | (unsigned(type) & 0x0Fu));
    params[2] = B(first >> 8);
    params[3] = B(first);
    params[4] = B(second >> 8);
    params[5] = B(second);
}

bool Feature8123ForceFeedback::downloadEffect(unsigned* slot, const std::vector<Byte>& params) {
    std::vector<Byte> p;
    if (!reply::query(*this, 2, params, Cached::No, 1, p)) return false;
    if (slot) *slot = U(p[0]);
    return true;
}

bool Feature8123ForceFeedback::downloadEffectConstant(unsigned* slot, EffectType type, ForceAxis axis,
                                                      bool flag, unsigned u1, unsigned u2, float f1, float f2,
                                                      unsigned u3, float f3, unsigned u4) {
    if (!slot) return false;
    Body body(16);
    body.s16(f1).u8(f2).n16(u3).u8(f3).n16(u4);
    packEffectHeader(body.bytes(), *slot, type, axis, flag, u1, u2);
    return downloadEffect(slot, body.bytes());
}

bool Feature8123ForceFeedback::downloadEffectPeriodic(unsigned* slot, EffectType type, ForceAxis axis,
                                                      bool flag, unsigned u1, unsigned u2, float f1, float f2,
                                                      unsigned u3, float f3, float f4, unsigned u4, float f5,
                                                      unsigned u5) {
    if (!slot) return false;
    Body body(22);
    body.s16(f1).s16(f2).n16(u3).s16(f3).u8(f4).n16(u4).u8(f5).n16(u5);
    packEffectHeader(body.bytes(), *slot, type, axis, flag, u1, u2);
    return downloadEffect(slot, body.bytes());
}

bool Feature8123ForceFeedback::downloadEffectCondition(unsigned* slot, EffectType type, ForceAxis axis,
                                                       bool flag, unsigned u1, unsigned u2, float f1,
                                                       float f2, float f3, float f4, float f5, float f6) {
    if (!slot) return false;
    Body body(18);
    body.u16(f1).s16(f2).s16(f3).s16(f4).s16(f5).u16(f6);
    packEffectHeader(body.bytes(), *slot, type, axis, flag, u1, u2);
    return downloadEffect(slot, body.bytes());
}

bool Feature8123ForceFeedback::downloadEffectRamp(unsigned* slot, EffectType type, ForceAxis axis, bool flag,
                                                  unsigned u1, unsigned u2, float f1, float f2, float f3,
                                                  unsigned u3, float f4, unsigned u4) {
    if (!slot) return false;
    Body body(18);
    body.s16(f1).s16(f2).u8(f3).n16(u3).u8(f4).n16(u4);
    packEffectHeader(body.bytes(), *slot, type, axis, flag, u1, u2);
    return downloadEffect(slot, body.bytes());
}

bool Feature8123ForceFeedback::setEffectState(unsigned slot, EffectState state) {
    std::vector<Byte> p;
    return reply::query(*this, 3, {B(slot), B(unsigned(state))}, Cached::No, kFullReply, p);
}

bool Feature8123ForceFeedback::destroyEffect(unsigned slot) {
    std::vector<Byte> p;
    return reply::query(*this, 4, {B(slot)}, Cached::No, kFullReply, p);
}

bool Feature8123ForceFeedback::getAperture(unsigned* value) {
    std::vector<Byte> p;
    if (!reply::query(*this, 5, {}, Cached::No, 2, p)) return false;
    if (value) *value = reply::be16(p, 0);
    return true;
}

bool Feature8123ForceFeedback::setAperture(unsigned value) {
    std::vector<Byte> params, p;
    reply::putBe16(params, value);
    return sendFeatureCommand(6, params, p, Cached::No);
}

bool Feature8123ForceFeedback::getGlobalGains(float* first, float* second) {
    std::vector<Byte> p;
    if (!reply::query(*this, 7, {}, Cached::No, 4, p)) return false;
    if (first) *first = static_cast<float>(reply::be16(p, 0) / 65535.0);
    if (second) *second = static_cast<float>(reply::be16(p, 2) / 65535.0);
    return true;
}

bool Feature8123ForceFeedback::setGlobalGains(float first, float second) {
    std::vector<Byte> params, p;
    reply::putBe16(params, static_cast<unsigned>(scaled(first, 65535.0f, 0, 65535)));
    reply::putBe16(params, static_cast<unsigned>(scaled(second, 65535.0f, 0, 65535)));
    return sendFeatureCommand(8, params, p, Cached::No);
}

void Feature8123ForceFeedback::onFeatureReport(int, const std::vector<Byte>& payload) {
    // A count byte and that many slots; a notification without them carries no list and is dropped.
    if (payload.empty() || U(payload[0]) > payload.size() - 1) return;
    std::vector<unsigned> slots;
    for (std::size_t i = 1; i <= U(payload[0]); ++i) slots.push_back(U(payload[i]));
    Producer<ForceNotification>::produce([slots](ForceNotification* s) { s->onExpiredForces(slots); },
                                         "Feature8123ForceFeedback::ForceNotification::onExpiredForces");
}

DEVIO_FEATURE_UNIT(8123, Feature8123ForceFeedback)

}  // namespace devio
