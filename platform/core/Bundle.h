#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

// A bundle: a folder "<Name>.app" with "Contents/Info.plist" and the resources in
// "Contents/Resources" (localized ones in "<language>.lproj" folders there). Paths are host paths.
class Bundle {
  public:
    // A bundle at a host folder; nothing when the folder does not exist. A missing or unreadable
    // Info.plist leaves the information empty (logged when unreadable).
    static std::shared_ptr<Bundle> atPath(const std::string& hostFolder);
    // Finds an application bundle by name ("Velmora Presentation" or with ".app") where programs
    // look for theirs: the bundle holding the running executable, "resources/" beside the
    // executable (where the build tree keeps its bundle folders), then the mapped application
    // folders ("/Applications", "~/Applications", the installed application's folder under
    // "/Library/Application Support"). Where it looked is logged once a name when none is found.
    static std::shared_ptr<Bundle> locateApplication(const std::string& name);

    // The program's own bundle: the one set with setMain(), else the bundle holding the running
    // executable, else an empty bundle (no path, no information, no resources).
    static Bundle& main();
    // The same, held: a thread other than the main one reads it so, since setMain may replace it
    // meanwhile.
    static std::shared_ptr<const Bundle> heldMain();
    static void setMain(std::shared_ptr<Bundle> bundle);

    const std::string& bundlePath() const { return path_; }
    std::string resourcePath() const;

    const Value::Dictionary& infoDictionary() const { return info_; }
    // Null when absent.
    Value objectForInfoDictionaryKey(const std::string& key) const;
    std::string bundleIdentifier() const;    // "CFBundleIdentifier"
    std::string version() const;             // "CFBundleVersion"
    std::string shortVersionString() const;  // "CFBundleShortVersionString"
    // "CFBundleDisplayName", else "CFBundleName", else the folder name without ".app".
    std::string displayName() const;

    // Host path of a resource ("name" and "type", or "name.type" with an empty type), searched in
    // the resources folder, then in the preferred localization folders; empty when absent.
    std::string pathForResource(const std::string& name, const std::string& type) const;
    // The property-list resource name.plist; nothing when absent or unreadable.
    std::optional<Value> propertyListResource(const std::string& name) const;
    // The text for key in the string table ("Localizable" by default); when the table has none,
    // value when it is not empty, else the key itself.
    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = "Localizable") const;
    // Localization folders searched, in order (the process's language, then "en" and "Base").
    std::vector<std::string> preferredLocalizations() const;
    // The language the process's texts are in, given to it when it starts (kept in memory, never
    // stored); empty: the current locale's.
    static void setPreferredLanguage(const std::string& language);
    static std::string preferredLanguage();

    explicit Bundle(std::string hostFolder);

  private:
    std::string path_;
    Value::Dictionary info_;
    mutable std::mutex tablesMutex_;
    mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};

}  // namespace platform
