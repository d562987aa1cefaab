#include "Mac/VornMgrUpdater/ManifestFile.h"

#include <pugixml.hpp>

#include "platform/core/FileUtil.h"

namespace demalu {

bool GetNodeAttribute(const pugi::xml_node& element, const char* attribute, bool defaultValue) {
    (void)defaultValue;
    if (!element) return false;
    return element.attribute(attribute).as_bool(false);
}

std::string GetChildNodeText(const pugi::xml_node& element, const char* child) {
    return element.child(child).text().get();
}

namespace {
// Decimal digits only, up to 18 of them (no sign, blank or overflow); 0 for anything else.
long long statedSize(const std::string& text) {
    if (text.empty() || text.size() > 18) return 0;
    long long size = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        size = size * 10 + (c - '0');
    }
    return size;
}

std::unique_ptr<PackageManifest> fromDocument(const pugi::xml_document& doc, bool loaded) {
    auto manifest = std::make_unique<PackageManifest>();
    const pugi::xml_node package = doc.child("package");
    if (!loaded || !package) return manifest;
    manifest->elevated = GetNodeAttribute(package, "elevated", false);
    manifest->force = GetNodeAttribute(package, "force", false);
    manifest->name = GetChildNodeText(package, "name");
    manifest->arguments = GetChildNodeText(package, "arguments");
    manifest->payloadClearsPendingStatus = GetNodeAttribute(package, "payloadClearsPendingStatus", false);
    manifest->size = statedSize(GetChildNodeText(package, "size"));
    return manifest;
}
}  // namespace

std::unique_ptr<PackageManifest> ManifestFileReader::readFile(const std::string& path) {
    std::string text;
    if (!platform::readTextFile(path, text, platform::kDocumentFileLimit))
        return fromDocument(pugi::xml_document(), false);
    return readBuffer(text.data(), text.size());
}

std::unique_ptr<PackageManifest> ManifestFileReader::readBuffer(const void* data, std::size_t size) {
    pugi::xml_document doc;
    const bool loaded = static_cast<bool>(doc.load_buffer(data, size));
    return fromDocument(doc, loaded);
}

}  // namespace demalu
