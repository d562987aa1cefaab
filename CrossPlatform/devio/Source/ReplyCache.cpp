// Reply cache and firmware check of Device.
#include "Device.h"

namespace devio {

void Device::persistent_data_directory(std::string directory) {
    if (directory.empty()) return;
    std::lock_guard<std::mutex> guard(cacheLock_);
    dataDirectory_ = std::move(directory);
}

bool Device::cacheLookup(const std::vector<Byte>&, std::vector<Byte>&) {
    return false;
}
void Device::cacheStore(const std::vector<Byte>&, const std::vector<Byte>&) {}
void Device::perform_cache_read() {}
void Device::perform_cache_write() {}
bool Device::load_fwinfo(bool) {
    return true;
}
bool Device::do_fwcheck() {
    return true;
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
