#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vaclient {

// The operating-system part of the upload header, built from what this system offers: the
// processor, memory, boot time, load and machine model from the kernel's files, the locale and
// time zone, the product version of the system, the desktop's screens and the USB devices of the
// device registry.
class OSXData {
  public:
    static void GetOSData(nlohmann::json& document);
    // "osmajor", "osminor", "osbuild".
    static void GetOSVersionOnly(nlohmann::json& document);
    // "usb": {"a": ["VID_xxxx&PID_xxxx", ...]}.
    static void GetVIDPIDS(nlohmann::json& document);
    // "true", "false" or "none" from the disk-encryption status tool.
    static std::string FileVaultStatus();
    // Free space of the file system holding the path's folder, in percent.
    static int GetDiskFree(const std::string& path);
};

}  // namespace vaclient
