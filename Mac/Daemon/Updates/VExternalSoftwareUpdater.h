#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Mac/VornMgrUpdater/Process.h"
#include "Mac/VornMgrUpdater/VDemaluSession.h"

namespace Velmora::VDeviceMgr::VUpdater {

class ISoftwareUpdater {
  public:
    virtual ~ISoftwareUpdater() = default;
    virtual bool DownloadUpdate() = 0;
    virtual bool InstallUpdate() = 0;
    virtual bool CheckUpdate() = 0;
};

// Runs one action of a session: writes the action's parameters and starts the updater tool
// without waiting for it (its answers come back as distributed notifications).
class VExternalSoftwareUpdater : public ISoftwareUpdater {
  public:
    // Starts the tool at a path with an argument text; tests record the launches instead.
    using Launcher = std::function<bool(const std::string& path, const std::string& arguments)>;

    explicit VExternalSoftwareUpdater(std::shared_ptr<IExternalSoftwareUpdaterSession> session)
        : session_(std::move(session)) {}

    bool DownloadUpdate() override { return ExecuteSessionAction(false, true, false); }
    bool InstallUpdate() override { return ExecuteSessionAction(false, false, true); }
    bool CheckUpdate() override { return ExecuteSessionAction(true, false, false); }
    bool DownloadAndInstallUpdate() { return ExecuteSessionAction(false, true, true); }

    // True when the tool was started. A session whose values cannot travel as single arguments
    // starts nothing (logged).
    bool ExecuteSessionAction(bool check, bool download, bool execute);
    bool SetSessionActionParameters(bool check, bool download, bool execute);

    static void setLauncherForTesting(Launcher launcher);
    // The tool the last action started (none when it did not start, or a test launched it).
    std::shared_ptr<demalu::Process> tool() const { return tool_; }

  private:
    std::shared_ptr<IExternalSoftwareUpdaterSession> session_;
    std::shared_ptr<demalu::Process> tool_;
};

}  // namespace Velmora::VDeviceMgr::VUpdater
