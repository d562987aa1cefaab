#include "Updates/PathUtils.h"

#include <cstdlib>

#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "platform/core/Paths.h"

namespace Velmora::VDeviceMgr::VUpdater::PathUtils {

std::string GetTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : platform::hostPath("/tmp");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string GetUpdatesFolder() {
    const std::string folder = VDemaluSession::GetApplicationFolderPath();
    if (!folder.empty())
        return (folder.find("Velmora.localized") != std::string::npos ? folder : GetTemporaryFolder()) + "/Updates";
    return platform::hostPath("/Library/Application Support") +
           "/Velmora.localized/Velmora Presentation.localized/Updates";
}

}  // namespace Velmora::VDeviceMgr::VUpdater::PathUtils
