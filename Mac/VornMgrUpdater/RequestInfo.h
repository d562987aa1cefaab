#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Mac/VornMgrUpdater/ResultCodeSet.h"

namespace demalu {

// The parsed command line of one run; fixed once parsing is done.
struct RequestInfo {
    std::string serverHost;
    std::string bu;
    std::string appName;
    std::string appVersion;
    std::string brand;
    std::string prodName;
    std::string prodExt;
    std::string prodVersion;
    std::string osFlag;
    std::string osBit;
    std::string publicKey;
    std::string uid;
    std::string packageIdentifier;
    std::vector<std::string> queryStrings;
    // Folder of "SilentUpdates.xml"; the request fills in the updates folder when no one set it.
    std::string recordFolder;
    std::string copyDirectory;
    ResultCodeSet success;
    ResultCodeSet cancel;
    ResultCodeSet failure;
    bool check = false;
    bool download = true;
    bool execute = true;
    bool overwrite = false;
    bool skipElevated = false;
    std::uint32_t contextId = 0;
    std::uint32_t messageId = 0;
    std::uint64_t window = 0;
};

}  // namespace demalu
