#include "Actions/ZRInjectorFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Utils/SystemVersionUtil.h"
#include "platform/desktop/Events.h"

namespace desktop = platform::desktop;
using Family = ZRInjectorVersioned::Family;

namespace {

constexpr std::uint32_t kFingerFlag[11] = {0x0, 0x2, 0x6, 0xE, 0x1E, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF};
constexpr std::uint8_t kVendorRecord[68] = {0x44, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0,
                                            0x00, 0xFF, 0x77, 0x17, 0x01, 0, 0, 0, 0x28, 0, 0, 0, 0x79, 0x5D,
                                            0xF7, 0x5E, 0, 0, 0, 0x04};

// Field entries of the serialised event: big-endian header and values.
struct Fields {
    std::vector<std::uint8_t> out;
    void be32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void header(std::uint16_t count, std::uint8_t kind, std::uint8_t field) {
        out.push_back(static_cast<std::uint8_t>(count >> 8));
        out.push_back(static_cast<std::uint8_t>(count));
        out.push_back(kind);
        out.push_back(field);
    }
    void i32(std::uint8_t field, std::int32_t v) {
        header(1, 0x40, field);
        be32(static_cast<std::uint32_t>(v));
    }
    void f32(std::uint8_t field, float v) {
        header(1, 0xC0, field);
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        be32(bits);
    }
    void dualFloat(std::uint8_t field, float a, float b) {
        header(2, 0xC0, field);
        for (float v : {a, b}) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            be32(bits);
        }
    }
    void i64(std::uint8_t field, std::uint64_t v) {
        header(1, 0x00, field);
        be32(static_cast<std::uint32_t>(v));  // low word first
        be32(static_cast<std::uint32_t>(v >> 32));
    }
    void block(std::uint8_t field, const std::vector<std::uint8_t>& bytes) {
        header(static_cast<std::uint16_t>(bytes.size()), 0x10, field);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
};

// The HID records inside field 109, in the machine's little-endian order.
struct Block {
    std::vector<std::uint8_t> out;
    std::size_t mark() const { return out.size(); }
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
    void u32(std::uint32_t v) {
        for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void zeros(std::size_t n) { out.insert(out.end(), n, 0); }
    void padTo(std::size_t start, std::size_t size) {
        if (out.size() < start + size) zeros(start + size - out.size());
    }
    void set32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::uint32_t get32(std::size_t at) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(out[at + i]) << (8 * i);
        return v;
    }
};

std::int32_t fixed(double v) { return static_cast<std::int32_t>(v * 65536.0); }

}  // namespace

ZRInjectorVersioned::ZRInjectorVersioned(Family family, double unit, double width, double height)
    : ZRInjector(unit, width, height), family_(family) {}

bool ZRInjectorVersioned::PreviousFrameHadFingerId(std::int16_t id) const {
    for (std::int32_t i = 0; i < previousFingerCount; ++i)
        if (previousFingers[i].id == id) return true;
    return false;
}

void ZRInjectorVersioned::StoreFingers(const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                       const bool* reportedTouch, std::uint64_t fingertime) {
    const std::int32_t n = std::clamp<std::int32_t>(std::min<std::int32_t>(fingercount, fingers.size()), 0, 10);
    for (std::int32_t i = 0; i < 10; ++i) {
        previousFingers[i] = i < n ? fingers[i] : TouchPoint{};
        previousReportedTouch[i] = i < n && reportedTouch[i];
    }
    previousFingerCount = n;
    previousFingerTime = fingertime;
}

std::vector<TouchPoint> ZRInjectorVersioned::liftedTouchPointsFromPointsNow(const std::vector<TouchPoint>& fingers,
                                                                           std::int32_t countNow) const {
    std::vector<TouchPoint> lifted;
    const auto n = std::min<std::size_t>(std::max(countNow, 0), fingers.size());
    for (std::int32_t i = 0; i < previousFingerCount; ++i) {
        const auto id = previousFingers[i].id;
        if (std::none_of(fingers.begin(), fingers.begin() + n, [id](const TouchPoint& f) { return f.id == id; }))
            lifted.push_back(previousFingers[i]);
    }
    return lifted;
}

bool ZRInjectorVersioned::CalculateFingerVelocity(const TouchPoint& finger, std::uint64_t fingertime, double* vx,
                                                  double* vy) const {
    *vx = *vy = 0;
    if (previousFingerCount == 0 || fingertime < previousFingerTime) return false;
    const std::uint64_t elapsed = fingertime - previousFingerTime;
    if (elapsed < 1 || elapsed > 44000000) return false;
    for (std::int32_t i = 0; i < previousFingerCount; ++i) {
        if (previousFingers[i].id != finger.id) continue;
        const double seconds = static_cast<double>(elapsed) / 1e9;
        *vx = (finger.x - previousFingers[i].x) / seconds;
        *vy = (finger.y - previousFingers[i].y) / seconds;
        return true;
    }
    return false;
}

std::vector<std::uint8_t> ZRInjectorVersioned::buildEvent(std::int32_t type, std::int32_t& subtype,
                                                          std::int32_t begend, std::uint64_t actiontime,
                                                          std::uint64_t fingertime,
                                                          const std::vector<TouchPoint>& fingersIn,
                                                          std::int32_t fingercount, std::int32_t state,
                                                          std::uint32_t swipemask, std::uint16_t motion, double dx,
                                                          double dy, double progress, double vx, double vy, double cx,
                                                          double cy) {
    const bool v108 = family_ == Family::V108;
    const bool v109 = family_ == Family::V109;
    const bool late = !v108 && !v109;  // 10.10 and later
    if (late && subtype == 8 && begend != 0) subtype = 7;
    const std::int32_t g = subtype;
    const std::size_t fingerCount = std::min<std::size_t>({static_cast<std::size_t>(std::max(fingercount, 0)),
                                                           fingersIn.size(), std::size_t{10}});
    const std::vector<TouchPoint> fingers(fingersIn.begin(), fingersIn.begin() + fingerCount);

    Fields f;
    if (v108) {
        desktop::Event blank;
        blank.type = static_cast<std::uint32_t>(type);
        blank.flags = 0x100;
        f.out = desktop::serializeEvent(blank);
        if (f.out.size() >= 40) f.out.resize(f.out.size() - 40);
    } else {
        f.out = {0, 0, 0, 2};
        f.i32(53, 0);
        f.i32(54, 0);
        f.i32(55, type);
        const auto location = desktop::createNullEvent().location;
        f.dualFloat(56, static_cast<float>(location.x), static_cast<float>(location.y));
        f.dualFloat(57, 0, 0);
        f.i64(58, actiontime);
        f.i32(59, 256);
        f.i32(51, 0);
        f.i32(52, 0);
        f.i32(106, 0);
        f.i32(107, 0);
    }

    const bool writes109 = !(family_ == Family::V1012 && type == 29 && subtype == 6);
    std::uint32_t parentEventMask = 0;
    if (writes109) {
        Block b;
        const std::size_t digitizerSize = family_ == Family::V109 ? 88 : family_ == Family::V1010 ? 92 : 104;
        // Parent transducer index and event mask.
        std::uint32_t transducer;
        if (v108) {
            transducer = subtype == 0 ? 0x400002 : 0xF0001;
        } else if (state == 1) {
            transducer = static_cast<std::uint32_t>(fingercount) | 0xF0000;
            fingerCountWhenGestureStarted = fingercount;
        } else if (state == 2 && fingercount == previousFingerCount) {
            transducer = static_cast<std::uint32_t>(fingerCountWhenGestureStarted) | 0xF0000;
        } else if (state == 4) {
            transducer = static_cast<std::uint32_t>(fingerCountWhenGestureStarted) | 0x20000000;
        } else {
            transducer = 0x400000 | (fingercount >= 0 && fingercount <= 10 ? kFingerFlag[fingercount] : 0);
        }
        if (subtype == 22) transducer = 0x70000002;
        if (subtype == 24) transducer = 0x70000003;
        parentEventMask = state >= 4 ? 2 : 4;
        if (state == 1 && (subtype != 0 || begend != 0)) parentEventMask |= 0x100;
        if (state == 4 && (subtype != 0 || begend != 0)) parentEventMask |= 8;
        if (subtype == 22 || subtype == 24) parentEventMask = 0x23;
        std::uint32_t parentChildMask = state >= 4 ? 2 : 4;

        auto gestureRecord = [&](Block& r) {
            const std::size_t start = r.mark();
            const bool swipe = type > 29 || (type == 29 && g == 16);
            const std::uint32_t swipeType = type == 30 ? 23 : type == 31 ? 27 : 16;
            if (v108) {
                auto base = [&](std::uint32_t size, std::uint32_t kind, std::uint32_t options, std::uint8_t depth) {
                    r.u32(size), r.u32(kind), r.u64(0), r.u32(options), r.u8(depth), r.zeros(3), r.u64(0);
                };
                if (swipe) {
                    base(56, swipeType, static_cast<std::uint32_t>(state) << 28, 0);
                    r.u32(type == 31 || state >= 4 ? 0 : swipemask), r.u16(motion), r.u16(type == 31 ? 1 : 0);
                    r.i32(fixed(progress)), r.i32(fixed(dx)), r.i32(fixed(dy)), r.i32(0);
                } else if (subtype == 0) {
                    base(56, 1, 0, 1);
                    r.u16(0xFF00), r.u16(1), r.u32(1), r.u32(8), r.zeros(12);
                } else if (subtype == 24) {
                    base(40, 24, 0x50000000, 1);
                    r.i32(1), r.zeros(4);
                } else if (subtype == 22) {
                    base(32, 22, 0, 1);
                } else {
                    base(48, subtype == 6 ? 6 : 10, static_cast<std::uint32_t>(state) << 28, 1);
                    r.i32(fixed(dx)), r.i32(fixed(dy)), r.i32(0);
                    r.padTo(start, 48);
                }
                return r.mark() > start;
            }
            enum { None, Swipe, Motion, R22, R24 } kind;
            if (swipe)
                kind = Swipe;
            else if (late)
                kind = g > 24 ? Motion : (g == 0 || g == 5 || g == 7 || g == 8) ? None : g == 22 ? R22 : g == 24 ? R24 : Motion;
            else
                kind = g == 0 ? None : g == 22 ? R22 : g == 24 ? R24 : Motion;
            switch (kind) {
                case Swipe:
                    r.u32(40), r.u32(swipeType), r.u32(static_cast<std::uint32_t>(state) << 24), r.u8(0), r.zeros(3);
                    r.i32(fixed(dx)), r.i32(fixed(dy)), r.i32(0), r.i32(type == 31 ? 1 : 0);
                    r.u16((motion & 2) ? 2 : 1), r.zeros(2), r.i32(fixed(progress));
                    break;
                case Motion:
                    r.u32(28), r.u32(g == 6 ? 6 : 10), r.u32(static_cast<std::uint32_t>(state) << 24), r.u8(1), r.zeros(3);
                    r.i32(fixed(dx)), r.i32(fixed(dy)), r.i32(0);
                    break;
                case R24:
                    r.u32(20), r.u32(24), r.u32(0x50000000), r.u8(1), r.zeros(3), r.i32(1);
                    break;
                case R22:
                    r.u32(16), r.u32(22), r.u32(0), r.u8(1), r.zeros(3);
                    break;
                case None:
                    break;
            }
            return kind != None;
        };

        auto px = [&](double x) { return static_cast<std::int32_t>(unit_ * x / width_ * 65536.0); };
        auto py = [&](double y) { return static_cast<std::int32_t>((height_ - unit_ * y) / height_ * 65536.0); };

        if (v108) {
            std::uint32_t options = state >= 4 ? 0x10003 : 0x30003;
            Block gesture;
            gestureRecord(gesture);
            b.u64(fingertime), b.u32(options), b.u32(static_cast<std::uint32_t>(fingers.size() + 2));
            auto base = [&](std::uint8_t depth) {
                b.u32(104), b.u32(11), b.u64(0), b.u32(options), b.u8(depth), b.zeros(3), b.u64(0);
            };
            std::size_t start = b.mark();
            base(0);
            b.i32(px(cx)), b.i32(py(cy)), b.i32(0);
            std::uint32_t t108 = subtype == 22 ? 0x70000002 : subtype == 24 ? 0x70000003 : transducer;
            std::uint32_t m1 = state == 1 ? 0x104 : 4, m2 = 4;
            if (subtype == 0) m1 = 0x23, m2 = 3;
            if (state >= 4) m1 = 2, m2 = 2;
            if (subtype == 22 || subtype == 24) m1 = 0x23;
            b.u32(t108), b.u32(0x23), b.u32(1), b.u32(m1), b.u32(m2);
            b.padTo(start, 104);
            for (const auto& finger : fingers) {
                start = b.mark();
                base(0);  // this layout keeps the fingers at the parent's depth
                b.i32(px(finger.x)), b.i32(py(finger.y)), b.i32(0);
                b.u32(static_cast<std::uint32_t>(finger.id)), b.u32(0x22), b.u32(1);
                if (state >= 4)
                    b.u32(2), b.u32(2);
                else
                    b.u32(4), b.u32(state == 2 ? 4 : 0x24);
                b.i32(0), b.i32(0), b.i32(0);
                b.i32(finger.height > finger.width ? 0x5A0000 : 0), b.u32(2);
                b.i32(0x10000), b.i32(0x10000), b.i32(0x10000);
                b.i32(fixed(std::max(finger.width, finger.height) * 1.5));
                b.i32(fixed(std::min(finger.width, finger.height) * 1.5));
                b.padTo(start, 104);
            }
            b.out.insert(b.out.end(), gesture.out.begin(), gesture.out.end());
            parentEventMask = m1;
        } else {
            const std::size_t headerSize = v109 ? 36 : 28;
            b.zeros(headerSize);
            auto digitizer = [&](bool parent, const TouchPoint& t, std::uint32_t options) {
                const std::size_t start = b.mark();
                b.u32(static_cast<std::uint32_t>(digitizerSize)), b.u32(11), b.u32(options), b.u8(parent ? 0 : 1),
                    b.zeros(3);
                b.i32(px(parent ? cx : t.x)), b.i32(py(parent ? cy : t.y)), b.i32(0);
                if (parent) {
                    b.u32(transducer), b.u32(3), b.u32(1), b.u32(parentEventMask), b.u32(parentChildMask);
                    b.padTo(start, digitizerSize);
                } else {
                    b.u32(static_cast<std::uint32_t>(t.id)), b.u32(2), b.u32(static_cast<std::uint32_t>(t.id + 1));
                    b.u32(4), b.u32(0), b.u32(0), b.i32(0), b.i32(0);
                    b.i32(t.height > t.width ? 0x5A0000 : 0), b.u32(2);
                    b.i32(0x10000), b.i32(0x10000), b.i32(0x10000);
                    b.i32(fixed(std::max(t.width, t.height) * 1.5)), b.i32(fixed(std::min(t.width, t.height) * 1.5));
                    b.padTo(start, digitizerSize);
                }
                return start;
            };
            std::uint32_t options = 3;
            const std::size_t parentAt = digitizer(true, TouchPoint{}, options);
            std::uint32_t records = 2;
            std::size_t touchRecords = 0;  // current and lifted fingers: at most 20
            bool reported[10] = {};
            const std::size_t maskAt = 40, childMaskAt = 44, optionsAt = 8;
            auto addBits = [&](std::size_t record, std::uint32_t bits) {
                b.set32(parentAt + maskAt, b.get32(parentAt + maskAt) | bits);
                b.set32(parentAt + childMaskAt, b.get32(parentAt + childMaskAt) | bits);
                b.set32(record + maskAt, b.get32(record + maskAt) | bits);
            };
            for (std::size_t i = 0; i < fingers.size(); ++i) {
                const bool present = PreviousFrameHadFingerId(fingers[i].id);
                const std::size_t at = digitizer(false, fingers[i], present ? 0x30001 : 1);
                ++records, ++touchRecords;
                if (present) {
                    options |= 0x30000;
                    b.set32(parentAt + optionsAt, b.get32(parentAt + optionsAt) | 0x30000);
                    reported[i] = true;
                    if (!previousReportedTouch[i]) addBits(at, 1);
                } else {
                    addBits(at, 0x21);
                }
                if (state >= 4) b.set32(at + maskAt, 2), b.set32(at + childMaskAt, 2);
                double fvx, fvy;
                if (CalculateFingerVelocity(fingers[i], actiontime, &fvx, &fvy)) {
                    b.u32(28), b.u32(9), b.u32(0), b.u8(2), b.zeros(3);
                    b.i32(static_cast<std::int32_t>(fvx * unit_ * 25.4 * 65536.0));
                    b.i32(static_cast<std::int32_t>(fvy * unit_ * (unit_ / height_) * -25.4 * 65536.0));
                    b.i32(0);
                    ++records;
                }
            }
            for (const auto& lifted : liftedTouchPointsFromPointsNow(fingers, static_cast<std::int32_t>(fingers.size()))) {
                if (touchRecords >= 20) break;
                const std::size_t at = digitizer(false, lifted, 1);
                if (state >= 4) b.set32(at + maskAt, 2);
                addBits(at, 1);
                ++records, ++touchRecords;
            }
            if (gestureRecord(b)) ++records;
            b.out.insert(b.out.end(), std::begin(kVendorRecord), std::end(kVendorRecord));
            // Queue header.
            Block h;
            h.u64(fingertime);
            if (v109) h.u64(fingertime);
            h.u64(0), h.u32(options), h.u32(0), h.u32(records);
            std::copy(h.out.begin(), h.out.end(), b.out.begin());
            parentEventMask = b.get32(parentAt + maskAt);
            if (!samePointsInNextEvent_) StoreFingers(fingers, static_cast<std::int32_t>(fingers.size()), reported, actiontime);
        }
        f.block(109, b.out);
    }

    auto sendI = [&](std::uint8_t field, std::int32_t v) { f.i32(field, v); };
    auto sendF = [&](std::uint8_t field, double v) { f.f32(field, static_cast<float>(v)); };
    const double S = natural_ ? -1.0 : 1.0;
    if (type > 29 || subtype == 16) {
        sendI(110, subtype), sendI(111, 0), sendI(112, 0), sendI(115, static_cast<std::int32_t>(swipemask));
        sendI(123, motion), sendI(132, state), sendI(133, static_cast<std::int32_t>(parentEventMask)), sendI(134, state);
        if (type == 31) {
            const double n = motion == 9 ? -1.0 : 1.0;
            sendF(124, n * progress), sendF(125, dx), sendF(126, dy), sendF(129, n * vx), sendF(130, n * vy);
            sendF(131, 0), sendI(136, 0), sendI(138, 1);
        } else {
            const double m = late && motion == 2 ? -1.0 : 1.0;
            const bool velocity = v108 || state == 4;
            sendF(124, m * progress * S), sendF(125, S * dx), sendF(126, m * dy * S);
            sendF(129, velocity ? S * vx : 0), sendF(130, velocity ? S * vy : 0), sendF(131, 0);
            sendI(136, natural_ ? 1 : 0);
            if (!v108) sendI(138, 3);
        }
    } else if (type == 29) {
        sendI(110, begend != 0 ? begend : subtype), sendI(111, 0), sendI(112, 0);
        if (begend != 0) sendI(117, subtype);
        if (subtype == 6 && begend == 0) sendF(118, S * dx), sendF(119, S * dy);
        if (subtype == 5 && begend == 0) sendF(114, dy * 180.0 / M_PI);
        if (subtype == 8 && begend == 0) sendF(113, dx);
        const bool stateless = !late && (subtype == 5 || subtype == 8);
        sendI(132, begend == 0 && subtype != 0 && !stateless ? state : 0);
        sendI(133, begend == 0 ? static_cast<std::int32_t>(parentEventMask) : 0);
        if (subtype == 6 && begend == 0) sendI(135, natural_ ? 1 : 0);
    }
    return f.out;
}

void ZRInjectorVersioned::InjectEventType(std::int32_t type, std::int32_t subtype, std::int32_t begend,
                                          std::uint64_t actiontime, std::uint64_t fingertime,
                                          const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                          std::int32_t state, std::uint32_t swipemask, std::uint16_t motion, double dx,
                                          double dy, double progress, double vx, double vy, double cx, double cy) {
    auto data = buildEvent(type, subtype, begend, actiontime, fingertime, fingers, fingercount, state, swipemask,
                           motion, dx, dy, progress, vx, vy, cx, cy);
    if (auto event = desktop::createEventFromData(data)) {
        event->timestamp = upTimeInNanoSeconds();
        if (!silentPlayback_) desktop::postEvent(desktop::EventTap::HID, *event);
    }
    ZRInjector::InjectEventType(type, subtype, begend, actiontime, fingertime, fingers, fingercount, state, swipemask,
                                motion, dx, dy, progress, vx, vy, cx, cy);
}

void ZRInjectorVersioned::sendTwoPhase(std::uint64_t actiontime, std::uint64_t fingertime,
                                       const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                       std::int32_t state, std::uint32_t swipemask, std::int32_t subtype,
                                       std::uint16_t motion, double dx, double dy, double cx, double cy) {
    if (family_ == Family::V108 || family_ == Family::V109) {
        ZRInjector::sendTwoPhase(actiontime, fingertime, fingers, fingercount, state, swipemask, subtype, motion, dx,
                                 dy, cx, cy);
        return;
    }
    InjectEventType(29, subtype, 0, actiontime, fingertime, fingers, fingercount, state, swipemask, motion, dx, dy, 0,
                    0, 0, cx, cy);
}

std::unique_ptr<ZRInjector> ZRInjectorFactory::newInjectorForPackedVersion(std::uint32_t packed, double unit,
                                                                          double width, double height) {
    if (packed >= 0x101200) return std::make_unique<ZRInjector1012>(unit, width, height);
    if (packed >= 0x101100) return std::make_unique<ZRInjector1011>(unit, width, height);
    if (packed >= 0x101000) return std::make_unique<ZRInjector1010>(unit, width, height);
    if (packed >= 0x100900) return std::make_unique<ZRInjector109>(unit, width, height);
    if (packed >= 0x100800) return std::make_unique<ZRInjector108>(unit, width, height);
    return nullptr;
}

std::unique_ptr<ZRInjector> ZRInjectorFactory::newInjectorWithUnit(double unit, double width, double height) {
    return newInjectorForPackedVersion(SystemVersionUtil::packedOSVersion(), unit, width, height);
}
