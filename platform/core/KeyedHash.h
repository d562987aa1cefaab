#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace platform {

// A hash for tables keyed by what a file, a server or another process sends. The standard library's
// hashes are fixed functions (an integer is its own hash, a text's multicollisions do not depend on
// the seed), so chosen keys can put a whole table in one bucket and make each look-up a scan. This
// one is SipHash-2-4 under a key drawn at random once per process: without the key, which never
// leaves the process, colliding keys cannot be chosen.
std::uint64_t keyedHash(const void* data, std::size_t size);
// SipHash-2-4 under a given key (k0 from the key's first 8 bytes, little-endian).
std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size);

struct KeyedHasher {
    std::size_t operator()(std::string_view text) const { return keyedHash(text.data(), text.size()); }
    // Integers and plain structures of them, by their bytes (types with padding are refused, as
    // their padding would count).
    template <class T>
    requires(std::is_trivially_copyable_v<T>&& std::has_unique_object_representations_v<T>) std::size_t
    operator()(const T& key) const {
        return keyedHash(&key, sizeof key);
    }
};

}  // namespace platform
