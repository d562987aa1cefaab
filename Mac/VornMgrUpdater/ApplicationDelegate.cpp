#include "Mac/VornMgrUpdater/ApplicationDelegate.h"

#include "Mac/VornMgrUpdater/IPC.h"
#include "Mac/VornMgrUpdater/UpdateThread.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/ipc/DistributedNotificationCenter.h"

ApplicationDelegate::ApplicationDelegate(std::unique_ptr<UpdateThread> thread) : updateThread_(std::move(thread)) {}

ApplicationDelegate::~ApplicationDelegate() = default;

void ApplicationDelegate::applicationDidFinishLaunching() {
    platform::DistributedNotificationCenter::defaultCenter().addObserver(
        this, [this](const platform::DistributedNotification& n) { velmoraUpdateRequestNotification(n); },
        demalu::IPC::kRequestNotification, std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    updateThread_->start([] {
        platform::DispatchQueue::main().async([] { platform::Application::shared().terminate(); });
    });
}

void ApplicationDelegate::velmoraUpdateRequestNotification(const platform::DistributedNotification& notification) {
    // Only "request_type" 0 asks for an abort; anything else, or nothing, is ignored.
    const auto type = notification.userInfo.find("request_type");
    if (type == notification.userInfo.end() || !type->second.isNumber() || type->second.integerValue() != 0) return;
    if (updateThread_) updateThread_->requestAbort();
}

ApplicationDelegate::TerminateReply ApplicationDelegate::applicationShouldTerminateOnSignal() {
    platform::log(platform::LogLevel::Warning,
                  "VornPresentationUpdater: ended by a signal; stopping the run");
    if (updateThread_) updateThread_->requestAbort();
    return TerminateReply::Now;
}

void ApplicationDelegate::applicationWillTerminate() {
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(this, demalu::IPC::kRequestNotification);
    if (updateThread_) updateThread_->join();
    updateThread_.reset();
}
