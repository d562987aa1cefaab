#include "Updates/VExternalSoftwareUpdater.h"

#include "Updates/PathUtils.h"
#include "platform/core/Log.h"

namespace Velmora::VDeviceMgr::VUpdater {

namespace {
VExternalSoftwareUpdater::Launcher& testLauncher() {
    static VExternalSoftwareUpdater::Launcher launcher;
    return launcher;
}
}  // namespace

void VExternalSoftwareUpdater::setLauncherForTesting(Launcher launcher) { testLauncher() = std::move(launcher); }

bool VExternalSoftwareUpdater::SetSessionActionParameters(bool check, bool download, bool execute) {
    if (!session_) return false;
    const int messageId = check ? 3 : (download && execute) ? 2 : execute ? 1 : 0;
    session_->SetParameter("messageId", std::to_string(messageId));
    session_->SetParameter("check", check ? "1" : "0");
    session_->SetParameter("download", download ? "1" : "0");
    session_->SetParameter("execute", execute ? "1" : "0");
    if (const auto folder = PathUtils::GetUpdatesFolder(); !folder.empty()) session_->SetParameter("copyDirectory", folder);
    return true;
}

bool VExternalSoftwareUpdater::ExecuteSessionAction(bool check, bool download, bool execute) {
    if (!session_) return false;
    SetSessionActionParameters(check, download, execute);
    std::string problem;
    if (!session_->CanPassParameters(&problem)) {
        platform::logf(platform::LogLevel::Error, "update: the updater tool is not started: %s", problem.c_str());
        return false;
    }
    const std::string arguments = session_->GetCommandLineArguments();
    if (const auto& launcher = testLauncher()) return launcher(session_->GetUpdaterPath(), arguments);
    auto launcher = std::make_shared<demalu::Process>();
    launcher->setApplicationPath(session_->GetUpdaterPath());
    launcher->setArguments(arguments);
    if (launcher->createProcess()) {
        tool_ = std::move(launcher);
        return true;
    }
    platform::logf(platform::LogLevel::Error, "update: the updater tool is not started: %s",
                   launcher->error().c_str());
    return false;
}

}  // namespace Velmora::VDeviceMgr::VUpdater
