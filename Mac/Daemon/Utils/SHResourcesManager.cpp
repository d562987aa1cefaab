#include "Utils/SHResourcesManager.h"

#include <filesystem>

#include "platform/core/Paths.h"

SHResourcesManager& SHResourcesManager::instance() {
    static SHResourcesManager manager;
    return manager;
}

std::shared_ptr<platform::Bundle> SHResourcesManager::daemonBundle() const {
    return platform::Bundle::atPath(
        platform::hostPath("/Library/Application Support/Velmora.localized/Velmora "
                           "Presentation.localized/Velmora Presentation.app"));
}

std::shared_ptr<platform::Bundle> SHResourcesManager::preferencePaneBundle() const {
    for (const char* path : {"~/Library/PreferencePanes/Velmora Sendrel.prefPane",
                             "/Library/PreferencePanes/Velmora Sendrel.prefPane"})
        if (auto bundle = platform::Bundle::atPath(platform::hostPath(path))) return bundle;
    // Bundles are not looked up by identifier here: without either folder there is none.
    return nullptr;
}

std::optional<platform::Value> SHResourcesManager::propertyListForResource(
    const std::string& name, const platform::Bundle* bundle) const {
    if (name.empty()) return std::nullopt;
    const platform::Bundle& b = bundle ? *bundle : platform::Bundle::main();
    return b.propertyListResource(name);
}

std::string SHResourcesManager::imageForResource(const std::string& name,
                                                 const platform::Bundle* bundle) const {
    if (name.empty()) return {};
    const platform::Bundle& b = bundle ? *bundle : platform::Bundle::main();
    for (const char* type : {"png", "tiff", "icns"}) {
        std::string path = b.pathForResource(name, type);
        if (!path.empty()) return path;
    }
    return {};
}

bool SHResourcesManager::isDebugEnabled() const {
    auto bundle = daemonBundle();
    if (!bundle) return false;
    platform::Value flag = bundle->objectForInfoDictionaryKey("NSDebug");
    return flag.isBool() ? flag.boolValue() : flag.isInteger() && flag.integer() != 0;
}

std::string displayFriendlyName(const platform::Bundle& bundle) {
    std::string name = std::filesystem::path(bundle.bundlePath()).filename().string();
    if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
    return name;
}
