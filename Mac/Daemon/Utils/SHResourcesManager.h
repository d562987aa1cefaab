#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Bundle.h"
#include "platform/core/Value.h"
#include "platform/ui/DrawingContext.h"

// Where the application's bundles and resources are.
class SHResourcesManager {
  public:
    static SHResourcesManager& instance();

    // The installed main application (both names answer the same bundle); null when not installed.
    std::shared_ptr<platform::Bundle> oldDaemonBundle() const { return daemonBundle(); }
    std::shared_ptr<platform::Bundle> daemonBundle() const;
    std::shared_ptr<platform::Bundle> preferencePaneBundle() const;

    // The property list of the bundle's resource name.plist (the main bundle without one); nothing
    // without a name, without the resource, or when it cannot be read.
    std::optional<platform::Value> propertyListForResource(const std::string& name,
                                                           const platform::Bundle* bundle = nullptr) const;
    // Host path of the bundle's image resource of that name (png, then tiff, then icns); empty when absent.
    std::string imageForResource(const std::string& name, const platform::Bundle* bundle = nullptr) const;

    // No presenter product is listed as supported.
    std::vector<std::uint32_t> loadSupportedPid() const { return {}; }
    bool isDeviceKnownAndSupported(std::uint32_t) const { return false; }
    // "NSDebug" of the installed application's information.
    bool isDebugEnabled() const;

  private:
    SHResourcesManager() = default;
};

// The bundle folder's name without ".app" (any other extension kept).
std::string displayFriendlyName(const platform::Bundle& bundle);

// The bundle's icon (the picture its "CFBundleIconFile" names among its resources) drawn into 24 x 24
// points, kept per bundle identifier for the life of the process; nothing when the bundle has no
// readable icon. A bundle without an identifier is drawn afresh each time (a shared key would give it
// another bundle's icon).
std::optional<platform::ui::Image> bundleIcon(const platform::Bundle& bundle);
