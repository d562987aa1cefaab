// Reply cache of Device: unchanging answers kept per firmware in an XML file of the data directory,
// the firmware signature and the check that drops the cache when the firmware changed.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Device.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "RapidXml.h"
#include "XmlFile.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Paths.h"

namespace devio {

namespace {

constexpr unsigned kCacheSwid = 0xA;
// Longest report of any transport; nothing longer is a command or a reply.
constexpr std::size_t kMaxReport = 64;
// Far above any file this library writes; a larger file is not read at all.
constexpr std::uintmax_t kMaxCacheFile = 1 << 20;
// The file has two levels; deeper nesting only costs the parser stack.
constexpr int kMaxCacheXmlDepth = 8;

std::vector<Byte> with_swid(std::vector<Byte> report, unsigned swid) {
    if (report.size() > 3) report[3] = B((U(report[3]) & 0xF0) | (swid & 0x0F));
    return report;
}

// A stored pair is used only if it could be a real exchange: a command header and a whole report
// echoing it, neither longer than a report.
bool plausible_entry(const std::vector<Byte>& key, const std::vector<Byte>& value) {
    return key.size() >= 4 && key.size() <= kMaxReport && value.size() >= 7 && value.size() <= kMaxReport &&
           U(key[2]) < 0x80 && Device::matchCmdHeader(key, value);
}

// 64-bit string hash (CityHash64 1.0 as a 64-bit standard library computes it).
namespace cityhash {
constexpr std::uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr std::uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr std::uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr std::uint64_t k3 = 0xc949d7c7509e6557ULL;

std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint64_t rotate(std::uint64_t v, int shift) {
    return shift == 0 ? v : ((v >> shift) | (v << (64 - shift)));
}
std::uint64_t shift_mix(std::uint64_t v) {
    return v ^ (v >> 47);
}
std::uint64_t hash16(std::uint64_t u, std::uint64_t v) {
    constexpr std::uint64_t mul = 0x9ddfea08eb382d69ULL;
    std::uint64_t a = (u ^ v) * mul;
    a ^= a >> 47;
    std::uint64_t b = (v ^ a) * mul;
    b ^= b >> 47;
    return b * mul;
}
std::uint64_t len0to16(const char* s, std::uint64_t len) {
    if (len > 8) {
        const std::uint64_t a = load64(s), b = load64(s + len - 8);
        return hash16(a, rotate(b + len, int(len))) ^ b;
    }
    if (len >= 4) {
        // The first word is shifted in 32 bits: bits shifted out are lost.
        const std::uint32_t a = load32(s), b = load32(s + len - 4);
        return hash16(len + std::uint32_t(a << 3), b);
    }
    if (len > 0) {
        const std::uint8_t a = std::uint8_t(s[0]), b = std::uint8_t(s[len >> 1]),
                           c = std::uint8_t(s[len - 1]);
        const std::uint32_t y = std::uint32_t(a) + (std::uint32_t(b) << 8);
        const std::uint32_t z = std::uint32_t(len) + (std::uint32_t(c) << 2);
        return shift_mix(y * k2 ^ z * k3) * k2;
    }
    return k2;
}
std::uint64_t len17to32(const char* s, std::uint64_t len) {
    const std::uint64_t a = load64(s) * k1, b = load64(s + 8);
    const std::uint64_t c = load64(s + len - 8) * k2, d = load64(s + len - 16) * k0;
    return hash16(rotate(a - b, 43) + rotate(c, 30) + d, a + rotate(b ^ k3, 20) - c + len);
}
std::pair<std::uint64_t, std::uint64_t> weak32(std::uint64_t w, std::uint64_t x, std::uint64_t y,
                                               std::uint64_t z, std::uint64_t a, std::uint64_t b) {
    a += w;
    b = rotate(b + a + z, 21);
    const std::uint64_t c = a;
    a += x;
    a += y;
    b += rotate(a, 44);
    return {a + z, b + c};
}
std::pair<std::uint64_t, std::uint64_t> weak32(const char* s, std::uint64_t a, std::uint64_t b) {
    return weak32(load64(s), load64(s + 8), load64(s + 16), load64(s + 24), a, b);
}
std::uint64_t len33to64(const char* s, std::uint64_t len) {
    std::uint64_t z = load64(s + 24);
    std::uint64_t a = load64(s) + (len + load64(s + len - 16)) * k0;
    std::uint64_t b = rotate(a + z, 52);
    std::uint64_t c = rotate(a, 37);
    a += load64(s + 8);
    c += rotate(a, 7);
    a += load64(s + 16);
    const std::uint64_t vf = a + z, vs = b + rotate(a, 31) + c;
    a = load64(s + 16) + load64(s + len - 32);
    z += load64(s + len - 8);
    b = rotate(a + z, 52);
    c = rotate(a, 37);
    a += load64(s + len - 24);
    c += rotate(a, 7);
    a += load64(s + len - 16);
    const std::uint64_t wf = a + z, ws = b + rotate(a, 31) + c;
    const std::uint64_t r = shift_mix((vf + ws) * k2 + (wf + vs) * k0);
    return shift_mix(r * k0 + vs) * k2;
}
std::uint64_t hash(const char* s, std::uint64_t len) {
    if (len <= 16) return len0to16(s, len);
    if (len <= 32) return len17to32(s, len);
    if (len <= 64) return len33to64(s, len);
    std::uint64_t x = load64(s + len - 40);
    std::uint64_t y = load64(s + len - 16) + load64(s + len - 56);
    std::uint64_t z = hash16(load64(s + len - 48) + len, load64(s + len - 24));
    auto v = weak32(s + len - 64, len, z);
    auto w = weak32(s + len - 32, y + k1, x);
    x = x * k1 + load64(s);
    len = (len - 1) & ~std::uint64_t(63);
    do {
        x = rotate(x + y + v.first + load64(s + 8), 37) * k1;
        y = rotate(y + v.second + load64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + load64(s + 40);
        z = rotate(z + w.first, 33) * k1;
        v = weak32(s, v.second * k1, x + w.first);
        w = weak32(s + 32, z + w.second, y + load64(s + 16));
        std::swap(z, x);
        s += 64;
        len -= 64;
    } while (len != 0);
    return hash16(hash16(v.first, w.first) + shift_mix(y) * k1 + z, hash16(v.second, w.second) + x);
}
}  // namespace cityhash

}  // namespace

std::uint64_t Device::path_hash64(const std::string& text) {
    return cityhash::hash(text.data(), text.size());
}

std::string Device::cache_file_path() {
    std::lock_guard<std::mutex> guard(cacheLock_);
    const auto hash = static_cast<std::uint32_t>(path_hash64(hardware_->path()));
    return dataDirectory_ + to_hex(hardware_->pid()) + "_" + to_hex(hash) + ".xml";
}

std::string Device::cache_file_path_generic() {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return dataDirectory_ + to_hex(hardware_->pid()) + ".xml";
}

void Device::persistent_data_directory(std::string directory) {
    if (directory.empty()) return;
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        dataDirectory_ = std::move(directory);
    }
    perform_cache_read();
}

bool Device::cacheLookup(const std::vector<Byte>& command, std::vector<Byte>& reply) {
    if (command.size() < 4) return false;
    const unsigned id = static_cast<unsigned>(swid());
    const auto key = with_swid(command, kCacheSwid);
    std::lock_guard<std::mutex> guard(cacheLock_);
    auto it = replyCache_.find(key);
    if (it == replyCache_.end()) return false;
    reply = with_swid(it->second, id);
    return true;
}

void Device::cacheStore(const std::vector<Byte>& command, const std::vector<Byte>& reply) {
    if (command.size() < 4 || reply.size() < 7) return;
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        replyCache_[with_swid(command, kCacheSwid)] = with_swid(reply, kCacheSwid);
        cacheDirty_ = true;
    }
    if (cacheWriteTimer_) cacheWriteTimer_->start_if_inactive(kCacheWriteMs);
}

// Reads one cache file into the map; false when the file could not be opened.
bool Device::readCacheFile(const std::string& file) {
    std::vector<char> text;
    const std::string path = platform::hostPath(file);
    const XmlRead read = readXmlText(path, kMaxCacheFile, kMaxCacheXmlDepth, text);
    if (read == XmlRead::Missing) return false;
    // Opened, but nothing this library wrote: kept aside for a look, the cache starts empty.
    if (read == XmlRead::Refused) {
        platform::keepDamagedFileAside(path, "reply cache",
                                       "is not a regular file of its size, or not XML this library reads");
        return true;
    }

    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(text.data());
    } catch (const rapidxml::parse_error&) {
        doc.clear();
    }
    const auto* cache = doc.first_node("cache");
    if (!cache) {
        platform::keepDamagedFileAside(path, "reply cache", "is not a reply cache");
        return true;
    }
    const auto* fw = cache->first_attribute("fw");
    const std::string fileSignature = fw ? std::string(fw->value(), fw->value_size()) : std::string();
    if (!fwSignature_.empty() && fwSignature_ != fileSignature) {
        cacheDirty_ = true;  // the next write replaces the file with this firmware's answers
        return true;
    }
    for (const auto* node = cache->first_node("command"); node; node = node->next_sibling("command")) {
        const auto* cmd = node->first_attribute("cmd");
        const auto* rsp = node->first_attribute("rsp");
        if (!cmd || !rsp || cmd->value_size() == 0 || rsp->value_size() == 0) continue;
        auto key = toBin(std::string(cmd->value(), cmd->value_size()));
        auto value = toBin(std::string(rsp->value(), rsp->value_size()));
        if (!plausible_entry(key, value)) continue;
        replyCache_.emplace(with_swid(std::move(key), kCacheSwid), with_swid(std::move(value), kCacheSwid));
    }
    return true;
}

void Device::perform_cache_read() {
    const std::string own = cache_file_path(), generic = cache_file_path_generic();
    std::lock_guard<std::mutex> guard(cacheLock_);
    if (dataDirectory_.empty()) return;
    if (readCacheFile(own)) return;
    if (genericCacheFile_ && readCacheFile(generic))
        cacheDirty_ = true;  // so that the device's own file is written
}

void Device::perform_cache_write() {
    std::string signature;
    std::map<std::vector<Byte>, std::vector<Byte>> entries;
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        cacheDirty_ = false;
        if (dataDirectory_.empty() || fwSignature_.empty()) return;
        signature = fwSignature_;
        entries = replyCache_;
    }
    rapidxml::xml_document<> doc;
    auto* decl = doc.allocate_node(rapidxml::node_declaration);
    decl->append_attribute(doc.allocate_attribute("version", "1.0"));
    decl->append_attribute(doc.allocate_attribute("encoding", "utf-8"));
    doc.append_node(decl);
    auto* cache = doc.allocate_node(rapidxml::node_element, "cache");
    cache->append_attribute(doc.allocate_attribute("fw", doc.allocate_string(signature.c_str())));
    cache->append_attribute(doc.allocate_attribute("path", doc.allocate_string(hardware_->path().c_str())));
    doc.append_node(cache);
    for (const auto& [key, value] : entries) {
        auto* node = doc.allocate_node(rapidxml::node_element, "command");
        node->append_attribute(doc.allocate_attribute("cmd", doc.allocate_string(toHex(key).c_str())));
        node->append_attribute(doc.allocate_attribute("rsp", doc.allocate_string(toHex(value).c_str())));
        cache->append_node(node);
    }
    std::string text;
    rapidxml::print(std::back_inserter(text), doc);
    writeTextAtomically(platform::hostPath(cache_file_path()), text);
    if (genericCacheFile_) writeTextAtomically(platform::hostPath(cache_file_path_generic()), text);
}

std::string Device::read_fwinfo(Cached cached) {
    auto any = feature_by_id(IFeature0003FirmwareInfo::FEATURE_ID);
    if (!any) return errcode == ERR_FEATURE_ABSENT ? "NotPresent" : "";
    auto info = std::dynamic_pointer_cast<IFeature0003FirmwareInfo>(any);
    if (!info) {
        set_error(ERR_GENERAL, 0, errtext::CANNOT_CAST);
        return "";
    }
    auto compose = [](int type, const std::string& prefix, const std::string& version,
                      const std::string& build) { return std::to_string(type) + prefix + version + build; };
    auto activeEntity = [&](int entity, std::string& out) {
        int type = 0;
        std::string prefix, version, build;
        unsigned int flags = 0;
        if (!info->GetFwInfo(entity, &type, &prefix, &version, &build, &flags, nullptr, cached) ||
            !(flags & 1))
            return false;
        out = compose(type, prefix, version, build);
        return true;
    };
    if (any->version() >= 1) {
        unsigned int count = 0, unit = 0;
        if (!info->GetEntityCount(&count, &unit, nullptr, nullptr, nullptr, nullptr, nullptr, cached))
            return "";
        const int remembered = fwEntity_;
        std::string signature;
        if (remembered < int(count) && activeEntity(remembered, signature)) return signature + to_hex(unit);
        for (int e = 0; e < int(count); ++e) {
            if (e == remembered || !activeEntity(e, signature)) continue;
            fwEntity_ = e;
            return signature + to_hex(unit);
        }
    }
    int type = 0;
    std::string prefix, version, build;
    if (!info->GetFwInfo(0, &type, &prefix, &version, &build, nullptr, nullptr, cached)) return "";
    return compose(type, prefix, version, build);
}

bool Device::load_fwinfo(bool cacheHasEntries) {
    if (!firmware_signature().empty()) return true;
    const std::string signature = read_fwinfo(Cached::Yes);
    if (signature.empty()) return false;
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        fwSignature_ = signature;
    }
    if (cacheHasEntries) fwCheckNeeded_ = true;
    if (connected()) return do_fwcheck();
    return true;
}

bool Device::do_fwcheck() {
    if (firmware_signature().empty() || fwCheckRunning_.exchange(true)) return true;
    std::string live = read_fwinfo(Cached::No);
    if (live.empty()) {
        // With new firmware the feature may sit at another index.
        if (!load_feature(IFeature0003FirmwareInfo::FEATURE_ID, Cached::No)) {
            fwCheckRunning_ = false;
            return false;
        }
        live = read_fwinfo(Cached::No);
    }
    fwCheckRunning_ = false;
    if (live.empty()) return false;
    fwCheckNeeded_ = false;
    if (live == firmware_signature()) return true;

    forget();
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        fwSignature_.clear();
        cacheDirty_ = true;
    }
    std::shared_ptr<IDevice> self = shared_from_this();
    Producer<IDevice::Connect>::produce([self](IDevice::Connect* s) { s->onFirmwareChanged(self); },
                                        "Device::Connect::onFirmwareChanged");
    set_error(ERR_FIRMWARE_CHANGED);
    return false;
}

std::string Device::firmware_signature() {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return fwSignature_;
}

std::size_t Device::reply_cache_size() {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return replyCache_.size();
}

bool Device::cache_dirty() {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return cacheDirty_;
}

}  // namespace devio
