#include "Utils/SHResourcesManager.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/core/Paths.h"
#include "platform/ui/Controls.h"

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

std::optional<platform::ui::Image> bundleIcon(const platform::Bundle& bundle) {
    static std::mutex mutex;
    static std::map<std::string, platform::ui::Image> cache;
    const std::string identifier = bundle.bundleIdentifier();
    if (!identifier.empty()) {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(identifier); it != cache.end()) return it->second;
    }
    const platform::Value file = bundle.objectForInfoDictionaryKey("CFBundleIconFile");
    if (!file.isString() || file.string().empty()) return std::nullopt;
    std::string name = file.string();
    if (std::filesystem::path(name).extension().empty()) name += ".png";
    const std::string path = bundle.pathForResource(name, "");
    if (path.empty()) return std::nullopt;
    const auto icon = platform::ui::readPNG(path);
    if (!icon || icon->width <= 0 || icon->height <= 0) return std::nullopt;
    constexpr int kSide = 24;
    platform::ui::DrawingContext context;
    context.drawImage(*icon, {{0, 0}, kSide, kSide}, {{0, 0}, double(icon->width), double(icon->height)},
                      platform::ui::CompositingOperation::SourceOver, 1.0);
    platform::ui::Image small = context.rasterise(kSide, kSide);
    if (!identifier.empty()) {
        std::lock_guard lock(mutex);
        cache.emplace(identifier, small);
    }
    return small;
}
