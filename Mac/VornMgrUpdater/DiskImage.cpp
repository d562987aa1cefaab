#include "Mac/VornMgrUpdater/DiskImage.h"

#include <filesystem>
#include <mutex>

#include "Mac/VornMgrUpdater/FileSystem.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace demalu::diskImage {

namespace {

std::mutex gMutex;
Mounter gMounter;

std::string mountStandIn(const std::string& imagePath) {
    const std::string volumes = settings().volumes();
    if (!fileSystem::createDirectories(volumes)) return {};
    char tmpl[] = ".mount-XXXXXX";
    std::string staging = volumes + "/" + tmpl;
    if (!::mkdtemp(staging.data())) return {};
    platform::Process unzip("/usr/bin/unzip", {"-qoX", imagePath, "-d", staging});
    unzip.setStandardOutput(platform::Process::Stream::Null);
    unzip.setStandardError(platform::Process::Stream::Null);
    std::string mountPoint;
    std::error_code ec;
    if (unzip.launch() && unzip.waitUntilExit() == platform::ProcessTermination{}) {
        std::vector<fs::path> top;
        for (const auto& entry : fs::directory_iterator(staging, ec)) top.push_back(entry.path());
        if (top.size() == 1 && fs::is_directory(top[0], ec)) {
            const std::string name = top[0].filename().string();
            mountPoint = volumes + "/" + name;
            for (int n = 1; fs::exists(fs::symlink_status(mountPoint, ec)); ++n)
                mountPoint = volumes + "/" + name + " " + std::to_string(n);
            if (::rename(top[0].c_str(), mountPoint.c_str()) != 0) mountPoint.clear();
        }
    }
    fileSystem::removeDirectory(staging);
    if (mountPoint.empty()) platform::logf(platform::LogLevel::Warning, "VornPresentationUpdater: cannot mount %s", imagePath.c_str());
    return mountPoint;
}

}  // namespace

std::string mount(const std::string& imagePath) {
    Mounter mounter;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        mounter = gMounter;
    }
    return mounter ? mounter(imagePath) : mountStandIn(imagePath);
}

void setMounterForTesting(Mounter mounter) {
    std::lock_guard<std::mutex> lock(gMutex);
    gMounter = std::move(mounter);
}

}  // namespace demalu::diskImage
