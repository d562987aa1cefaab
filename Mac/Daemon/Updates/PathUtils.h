#pragma once

#include <string>

namespace Velmora::VDeviceMgr::VUpdater::PathUtils {

// The user's temporary folder ($TMPDIR, else the mapped "/tmp").
std::string GetTemporaryFolder();
// The folder holding the downloaded packages and their records: beside the installed bundle, or
// in the temporary folder when the application runs from elsewhere. Not created here.
std::string GetUpdatesFolder();

}  // namespace Velmora::VDeviceMgr::VUpdater::PathUtils
