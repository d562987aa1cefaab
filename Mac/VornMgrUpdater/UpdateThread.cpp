#include "Mac/VornMgrUpdater/UpdateThread.h"

#include "Mac/VornMgrUpdater/Demalu.h"
#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "platform/core/Log.h"

UpdateThread::UpdateThread(const demalu::RequestInfo& info) {
    const demalu::DemaluRequest request(info);
    if (request.isValid())
        updater_ = std::make_unique<demalu::Demalu>(request);
    else
        platform::logf(platform::LogLevel::Error, "VornPresentationUpdater: invalid request (%s missing); nothing done",
                       request.invalidReason().c_str());
}

UpdateThread::~UpdateThread() { join(); }

void UpdateThread::main() {
    if (!updater_) return;
    if (updater_->request().getRequestInfo().check) {
        updater_->checkUpdate();
        return;
    }
    const auto downloaded = updater_->downloadUpdate();
    if (downloaded == demalu::kDownloadPhaseDone || downloaded == demalu::kDownloadPhaseNotRequested)
        updater_->installUpdate();
}

void UpdateThread::start(std::function<void()> done) {
    thread_ = std::thread([this, done = std::move(done)] {
        main();
        if (done) done();
    });
}

void UpdateThread::requestAbort() {
    if (updater_) updater_->AbortCurrentOperation();
}

void UpdateThread::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}
