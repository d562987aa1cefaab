#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/desktop/Events.h"

// The simulated desktop's output log as short lines, with the virtual time since the first entry, so
// a test compares a whole sequence at once:
//   "0 hid 12 flags=0x140000 opt=1", "50 hid 11 key=0 flags=0x8", "0 mouse HID 1 btn=0 state=2 flags=0x0",
//   "0 key Session 113 down", "0 script <text>".
inline std::vector<std::string> eventLogText() {
    namespace d = platform::desktop;
    std::vector<std::string> lines;
    auto log = d::eventLog();
    if (log.empty()) return lines;
    auto start = log.front().time;
    auto tapName = [](d::EventTap t) {
        switch (t) {
            case d::EventTap::HID: return "HID";
            case d::EventTap::Session: return "Session";
            case d::EventTap::AnnotatedSession: return "Annotated";
            default: return "None";
        }
    };
    for (const auto& e : log) {
        char buf[256];
        long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(e.time - start).count());
        switch (e.family) {
            case d::LogFamily::HIDSystemPost:
                if (e.hid.eventType == 14)
                    std::snprintf(buf, sizeof buf, "%ld hid 14 sub=%d data=0x%X", ms, e.hid.subtype, e.hid.dataWord);
                else if (e.hid.eventType == 12)
                    std::snprintf(buf, sizeof buf, "%ld hid 12 flags=0x%X opt=%u", ms, e.hid.flags, e.hid.options);
                else
                    std::snprintf(buf, sizeof buf, "%ld hid %u key=%u flags=0x%X rep=%d", ms, e.hid.eventType,
                                  e.hid.keyCode, e.hid.flags, e.hid.repeat ? 1 : 0);
                break;
            case d::LogFamily::KeyboardEvent:
                std::snprintf(buf, sizeof buf, "%ld key %s %u %s", ms, tapName(e.tap), e.event.virtualKey,
                              e.event.type == d::EventType::KeyDown ? "down" : "up");
                break;
            case d::LogFamily::MouseEvent:
                std::snprintf(buf, sizeof buf, "%ld mouse %s %u btn=%u state=%lld flags=0x%llX", ms, tapName(e.tap),
                              e.event.type, e.event.button,
                              static_cast<long long>(e.event.integerField(d::EventField::MouseClickState)),
                              static_cast<unsigned long long>(e.event.flags));
                break;
            case d::LogFamily::ScriptRun:
                std::snprintf(buf, sizeof buf, "%ld script %s", ms, e.script.c_str());
                break;
            default:
                std::snprintf(buf, sizeof buf, "%ld other %d", ms, static_cast<int>(e.family));
                break;
        }
        lines.emplace_back(buf);
    }
    return lines;
}
