#include "Utils/Utils.h"

#include "platform/desktop/AppleEvents.h"

std::int32_t Utils::MDSendAppleEventToSystemProcess(std::uint32_t eventId) {
    platform::desktop::AppleEvent event;
    event.eventClass = platform::desktop::fourCharCode("aevt");
    event.eventId = eventId;
    // The system process.
    event.processHigh = 0;
    event.processLow = 1;
    return platform::desktop::sendAppleEvent(event);
}
