#include "platform/core/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/StringsFile.h"
#include "platform/core/SystemInfo.h"

namespace platform {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string executablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// "<X>.app" when the executable lies in "<X>.app/Contents/MacOS/".
std::string enclosingBundleOf(const std::string& exe) {
    const std::string marker = ".app/Contents/MacOS/";
    auto at = exe.rfind(marker);
    if (at == std::string::npos || exe.find('/', at + marker.size()) != std::string::npos) return {};
    return exe.substr(0, at + 4);
}

// A resource name may reach into sub-folders of the resources, never out of them.
bool isSafeRelative(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    std::size_t start = 0;
    for (;;) {
        auto slash = name.find('/', start);
        auto part = name.substr(start, slash - start);
        if (part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::mutex g_mainMutex;
std::mutex g_languageMutex;
std::string g_preferredLanguage;
std::shared_ptr<Bundle>& mainSlot() {
    static std::shared_ptr<Bundle> slot;
    return slot;
}

}  // namespace

Bundle::Bundle(std::string hostFolder) : path_(std::move(hostFolder)) {
    if (path_.empty()) return;
    const auto infoPath = path_ + "/Contents/Info.plist";
    std::vector<std::uint8_t> bytes;
    if (!readFile(infoPath, bytes)) {
        if (errno != ENOENT) logf(LogLevel::Error, "Bundle: cannot read %s", infoPath.c_str());
        return;
    }
    std::string why;
    auto info = parsePropertyListDictionary(bytes, why);
    if (!info) {
        logf(LogLevel::Error, "Bundle: %s %s", infoPath.c_str(), why.c_str());
        return;
    }
    info_ = std::move(*info);
}

std::shared_ptr<Bundle> Bundle::atPath(const std::string& hostFolder) {
    if (!isDirectory(hostFolder)) return nullptr;
    return std::make_shared<Bundle>(hostFolder);
}

std::shared_ptr<Bundle> Bundle::locateApplication(const std::string& name) {
    const std::string folder =
        name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0 ? name : name + ".app";
    std::vector<std::string> candidates;
    const auto exe = executablePath();
    if (auto own = enclosingBundleOf(exe); !own.empty() && own.substr(own.rfind('/') + 1) == folder)
        candidates.push_back(own);
    // The build tree's bundle folders before the installed ones: a program built there runs with the
    // bundles built with it, not with an installed copy of another version. The build puts them in
    // "resources/" beside each folder of programs.
    if (const auto slash = exe.rfind('/'); slash != std::string::npos)
        candidates.push_back(exe.substr(0, slash) + "/resources/" + folder);
    for (const char* dir : {"/Applications/", "~/Applications/",
                            "/Library/Application Support/Velmora.localized/Velmora Presentation.localized/"})
        candidates.push_back(hostPath(std::string(dir) + folder));
    for (const auto& c : candidates)
        if (isDirectory(c)) return std::make_shared<Bundle>(c);
    // Told once a name: callers look again at every use.
    static std::mutex toldMutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(toldMutex);
    if (told.insert(folder).second) {
        std::string places;
        for (const auto& c : candidates) places += (places.empty() ? "" : ", ") + c;
        logf(LogLevel::Error, "Bundle: no %s found; looked in %s", folder.c_str(), places.c_str());
    }
    return nullptr;
}

Bundle& Bundle::main() { return const_cast<Bundle&>(*heldMain()); }

std::shared_ptr<const Bundle> Bundle::heldMain() {
    std::lock_guard<std::mutex> lock(g_mainMutex);
    auto& slot = mainSlot();
    if (!slot) {
        auto own = enclosingBundleOf(executablePath());
        slot = std::make_shared<Bundle>(isDirectory(own) ? own : std::string());
    }
    return slot;
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
    std::lock_guard<std::mutex> lock(g_mainMutex);
    mainSlot() = std::move(bundle);
}

std::string Bundle::resourcePath() const {
    return path_.empty() ? std::string() : path_ + "/Contents/Resources";
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    auto it = info_.find(key);
    return it == info_.end() ? Value() : it->second;
}

std::string Bundle::bundleIdentifier() const {
    return objectForInfoDictionaryKey("CFBundleIdentifier").string();
}
std::string Bundle::version() const {
    return objectForInfoDictionaryKey("CFBundleVersion").string();
}
std::string Bundle::shortVersionString() const {
    return objectForInfoDictionaryKey("CFBundleShortVersionString").string();
}

std::string Bundle::displayName() const {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        auto v = objectForInfoDictionaryKey(key);
        if (v.isString() && !v.string().empty()) return v.string();
    }
    auto name = path_.substr(path_.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    return name;
}

void Bundle::setPreferredLanguage(const std::string& language) {
    std::lock_guard<std::mutex> lock(g_languageMutex);
    g_preferredLanguage = language;
}

std::string Bundle::preferredLanguage() {
    std::lock_guard<std::mutex> lock(g_languageMutex);
    return g_preferredLanguage;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    std::vector<std::string> langs;
    std::string lang = preferredLanguage();
    if (lang.empty()) lang = languageCode();
    if (!lang.empty()) langs.push_back(lang);
    for (const char* l : {"en", "Base"})
        if (lang != l) langs.emplace_back(l);
    return langs;
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const {
    if (path_.empty()) return {};
    const std::string file = type.empty() ? name : name + "." + type;
    if (!isSafeRelative(file)) return {};
    const auto resources = resourcePath();
    if (auto p = resources + "/" + file; isFile(p) || isDirectory(p)) return p;
    for (const auto& lang : preferredLocalizations())
        if (auto p = resources + "/" + lang + ".lproj/" + file; isFile(p) || isDirectory(p)) return p;
    return {};
}

std::optional<Value> Bundle::propertyListResource(const std::string& name) const {
    auto path = pathForResource(name, "plist");
    if (path.empty()) return std::nullopt;
    auto v = readPropertyList(path);
    if (!v) logf(LogLevel::Error, "Bundle: resource %s is not a readable property list", path.c_str());
    return v;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& table) const {
    const std::string tableName = table.empty() ? "Localizable" : table;
    std::lock_guard<std::mutex> lock(tablesMutex_);
    auto it = tables_.find(tableName);
    if (it == tables_.end()) {
        std::map<std::string, std::string> strings;
        auto path = pathForResource(tableName, "strings");
        std::vector<std::uint8_t> bytes;
        if (!path.empty() && readFile(path, bytes)) {
            std::string error;
            if (auto parsed = parseStringsFile(bytes, &error))
                strings = std::move(*parsed);
            else
                logf(LogLevel::Error, "Bundle: string table %s: %s", path.c_str(), error.c_str());
        }
        it = tables_.emplace(tableName, std::move(strings)).first;
    }
    if (auto s = it->second.find(key); s != it->second.end()) return s->second;
    return value.empty() ? key : value;
}

}  // namespace platform
