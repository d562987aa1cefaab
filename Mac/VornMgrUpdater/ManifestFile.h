#pragma once

#include <memory>
#include <string>

namespace pugi {
class xml_node;
}

namespace demalu {

struct PackageManifest {
    bool elevated = false;
    bool force = false;
    std::string name;
    std::string arguments;
    bool payloadClearsPendingStatus = false;
    // The package's length in bytes ("size", decimal digits); 0 when the manifest states none.
    long long size = 0;
};

// The attribute as a boolean (true when it begins with 1, t, T, y or Y); false for an absent
// element or attribute.
bool GetNodeAttribute(const pugi::xml_node& element, const char* attribute, bool defaultValue);
std::string GetChildNodeText(const pugi::xml_node& element, const char* child);

class ManifestFileReader {
  public:
    // Never absent: a missing or damaged file, or one without a "package" element, reads as the
    // empty manifest.
    static std::unique_ptr<PackageManifest> readFile(const std::string& path);
    static std::unique_ptr<PackageManifest> readBuffer(const void* data, std::size_t size);
};

}  // namespace demalu
