#pragma once

// File-system event streams on watched paths, shaped like the system's calls. Changes are
// injected by tests (nothing watches the disk) and delivered on the stream's loop after the
// stream's latency, measured on the platform clock; changes within one latency window arrive
// together.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hid/HID.h"

namespace platform::hid {

class FileEventStream;
using FSEventStreamRef = FileEventStream*;
using FSEventStreamEventId = std::uint64_t;
using FSEventStreamEventFlags = std::uint32_t;
using FSEventStreamCreateFlags = std::uint32_t;
using FSEventStreamCallback = void (*)(FSEventStreamRef stream, void* info, std::size_t numEvents,
                                       void* eventPaths, const FSEventStreamEventFlags eventFlags[],
                                       const FSEventStreamEventId eventIds[]);

struct FSEventStreamContext {
    long version = 0;
    void* info = nullptr;
};

inline constexpr FSEventStreamEventId kFSEventStreamEventIdSinceNow = 0xFFFFFFFFFFFFFFFFull;
inline constexpr FSEventStreamCreateFlags kFSEventStreamCreateFlagNone = 0;
inline constexpr FSEventStreamCreateFlags kFSEventStreamCreateFlagFileEvents = 0x10;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemModified = 0x1000;

// eventPaths of the callback is a `char**` of numEvents paths (as the watcher names them).
FSEventStreamRef FSEventStreamCreate(CFAllocatorRef allocator, FSEventStreamCallback callback,
                                     FSEventStreamContext* context,
                                     const std::vector<std::string>& pathsToWatch,
                                     FSEventStreamEventId sinceWhen, double latencySeconds,
                                     FSEventStreamCreateFlags flags);
void FSEventStreamScheduleWithRunLoop(FSEventStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
bool FSEventStreamStart(FSEventStreamRef stream);
void FSEventStreamStop(FSEventStreamRef stream);
void FSEventStreamInvalidate(FSEventStreamRef stream);
void FSEventStreamRelease(FSEventStreamRef stream);

namespace fsevents {
struct StreamInfo {
    std::vector<std::string> paths;
    double latency = 0;
    FSEventStreamCreateFlags flags = 0;
    bool scheduled = false;
    bool started = false;
};
// Reports a change of `path` (a literal system path such as "/Library/Preferences/x.plist") to
// every started stream that watches it or a folder above it.
void injectChange(const std::string& path);
// Streams that exist (created and not yet released).
std::vector<StreamInfo> streams();
}  // namespace fsevents

}  // namespace platform::hid
