#include "Updates/PZUpdate.h"

#include "platform/core/Log.h"

namespace {

PZUpdate*& replacement() {
    static PZUpdate* controller = nullptr;
    return controller;
}

}  // namespace

PZUpdate& PZUpdate::sharedInstance() {
    static PZUpdate controller;
    return replacement() ? *replacement() : controller;
}

void PZUpdate::setSharedInstanceForTesting(PZUpdate* controller) { replacement() = controller; }

void PZUpdate::deviceWasConnected(PZDevice&) {
    platform::log(platform::LogLevel::Debug, "update: deviceWasConnected (not built yet)");
}

void PZUpdate::deviceWasRemoved(PZDevice&) {
    platform::log(platform::LogLevel::Debug, "update: deviceWasRemoved (not built yet)");
}
