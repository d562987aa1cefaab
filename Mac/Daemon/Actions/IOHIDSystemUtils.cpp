#include "Actions/IOHIDSystemUtils.h"

#include "platform/desktop/Events.h"

namespace desktop = platform::desktop;

namespace {

constexpr std::uint16_t N = 0xFFFF;
constexpr std::uint32_t kKeyDown = 10;
constexpr std::uint32_t kKeyUp = 11;
constexpr std::uint32_t kFlagsChanged = 12;
constexpr std::uint32_t kSystemDefined = 14;
constexpr std::int16_t kAuxControlButtons = 8;
constexpr std::uint32_t kKeyEventFlags = 8;
constexpr std::uint32_t kSetGlobalFlags = 1;

// Opened on first need and kept for the life of the process; 0 until an open succeeds.
std::uint32_t sEventDrvrRef = 0;

void post(const desktop::HIDSystemPost& event) {
    if (sEventDrvrRef == 0) sEventDrvrRef = desktop::openHIDSystemConnection();
    // Posting errors (no connection) are ignored.
    desktop::hidSystemPostEvent(sEventDrvrRef, event);
}

desktop::HIDSystemPost event(std::uint32_t type) {
    desktop::HIDSystemPost e;  // zero-filled record at location (0, 0)
    e.eventType = type;
    return e;
}

}  // namespace

const std::array<std::uint16_t, 232> IOHIDSystemUtils::kHID2VKC = {
    N,     N,     N,     N,     0,   11,    8,   2,   14,  3,   5,   4,   34,  38,  40,  37,   // 0x00
    46,    45,    31,    35,    12,  15,    1,   17,  32,  9,   13,  7,   16,  6,   18,  19,   // 0x10
    20,    21,    23,    22,    26,  28,    25,  29,  36,  53,  51,  48,  49,  27,  24,  33,   // 0x20
    30,    42,    N,     41,    39,  50,    43,  47,  44,  57,  122, 120, 99,  118, 96,  97,   // 0x30
    98,    100,   101,   109,   103, 111,   N,   N,   N,   N,   115, 116, 117, 119, 121, 124,  // 0x40
    123,   125,   126,   71,    75,  67,    78,  69,  76,  83,  84,  85,  86,  87,  88,  89,   // 0x50
    91,    92,    82,    65,    50,  N,     24581, 81, 105, 107, 113, 106, 64,  79,  80,  90,  // 0x60
    24587, 24588, 24589, 24590, N,   114,   N,   N,   N,   N,   N,   N,   N,   N,   N,   74,   // 0x70
    72,    73,    57,    N,     N,   65,    81,  N,   N,   N,   N,   N,   N,   N,   N,   N,    // 0x80
    N,     N,     N,     N,     N,   N,     N,   N,   N,   N,   N,   N,   N,   N,   N,   N,    // 0x90
    N,     N,     N,     N,     N,   N,     N,   N,   N,   N,   N,   N,   N,   N,   N,   N,    // 0xA0
    N,     N,     N,     N,     N,   N,     N,   N,   N,   N,   N,   N,   N,   N,   N,   N,    // 0xB0
    N,     N,     N,     N,     N,   N,     N,   N,   N,   N,   N,   N,   N,   N,   N,   N,    // 0xC0
    N,     N,     N,     N,     N,   N,     N,   N,   N,   N,   N,   N,   N,   N,   N,   N,    // 0xD0
    59,    56,    58,    55,    62,  60,    61,  24577,                                         // 0xE0
};

std::int32_t IOHIDSystemUtils::HIDTokVC(std::uint8_t usage) {
    return usage < kHID2VKC.size() ? kHID2VKC[usage] : N;
}

std::uint32_t IOHIDSystemUtils::modifierFlagForVirtualKey(std::int32_t virtualKey) {
    // Indexed by virtual key minus 55: command, shift, caps lock, option, control.
    static constexpr std::uint32_t kFlags[5] = {0x100000, 0x20000, 0x10000, 0x80000, 0x40000};
    return virtualKey >= 55 && virtualKey <= 59 ? kFlags[virtualKey - 55] : 0;
}

void IOHIDSystemUtils::postAuxKey(std::uint8_t auxKey) {
    for (std::uint32_t phase : {0x0A00u, 0x0B00u}) {
        auto e = event(kSystemDefined);
        e.subtype = kAuxControlButtons;
        e.dataWord = (static_cast<std::uint32_t>(auxKey) << 16) | phase;
        post(e);
    }
}

void IOHIDSystemUtils::HIDPostHIDKey(std::uint8_t usage, bool postUp, bool repeat) {
    auto e = event(postUp ? kKeyUp : kKeyDown);
    e.keyCode = static_cast<std::uint16_t>(HIDTokVC(usage));
    e.repeat = repeat;
    e.flags = kKeyEventFlags;
    post(e);
}

void IOHIDSystemUtils::HIDPostHIDKey(std::uint8_t usage, const platform::Value& modifiers, bool postUp,
                                     bool repeat) {
    if (modifiers.isArray() && !modifiers.array().empty()) {
        std::uint32_t flags = 0;
        for (const auto& m : modifiers.array()) {
            const std::int64_t u = m.integerValue();  // usages past the table have no virtual key
            const std::int32_t vk = u >= 0 && u < static_cast<std::int64_t>(kHID2VKC.size()) ? kHID2VKC[u] : N;
            const std::uint32_t mask = modifierFlagForVirtualKey(vk);
            flags = postUp ? (flags & ~mask) : (flags | mask);
        }
        auto e = event(kFlagsChanged);
        e.flags = flags;
        e.options = kSetGlobalFlags;
        post(e);
    }
    if (usage != 0) HIDPostHIDKey(usage, postUp, repeat);
}

void IOHIDSystemUtils::closeConnectionForTesting() { sEventDrvrRef = 0; }
