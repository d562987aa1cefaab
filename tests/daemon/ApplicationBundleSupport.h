#pragma once

#include <filesystem>
#include <string>

#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "platform/core/Bundle.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "support/BuildPaths.h"

// The installed application bundle (under the test's $VELMORA_ROOT) with the three settings
// templates, the pictures and the English strings, made the main bundle; the settings store and the
// defaults start afresh.
inline void installApplicationBundle() {
    using platform::Value;
    const std::string app = platform::hostPath("/Applications/Velmora Presentation.app");
    std::filesystem::create_directories(app + "/Contents/Resources");
    platform::writePropertyList(app + "/Contents/Info.plist",
                                Value(Value::Dictionary{{"CFBundleIdentifier", "com.velmora.presenter"},
                                                        {"CFBundleVersion", "200"}}));
    for (const char* name : {marvessaKey, quillonKey, userSettingsPrefKey})
        std::filesystem::copy_file(build_paths::sourceDir() + "/resources/" + name + ".plist",
                                   app + "/Contents/Resources/" + name + ".plist");
    // The windows' pictures.
    for (const auto& entry : std::filesystem::directory_iterator(build_paths::sourceDir() + "/resources"))
        if (entry.path().extension() == ".png")
            std::filesystem::copy_file(entry.path(), app + "/Contents/Resources/" + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(app + "/Contents/Resources/en.lproj");
    std::filesystem::copy_file(
        build_paths::sourceDir() +
            "/resources/Velmora Presentation.app/Contents/Resources/en.lproj/Localizable.strings",
        app + "/Contents/Resources/en.lproj/Localizable.strings", std::filesystem::copy_options::overwrite_existing);
    platform::Bundle::setMain(platform::Bundle::atPath(app));
    PZSettings::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
}

inline void removeApplicationBundle() {
    PZSettings::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
    platform::Bundle::setMain(nullptr);
}
