#pragma once

// Files with holes for the copy tests, and a way to see what a file holds as data and where its
// holes are, without reading gigabytes of zeros.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Pieces of data at their offsets; everything else of the file is a hole.
using DataPieces = std::vector<std::pair<off_t, std::string>>;

// Makes `path` `length` bytes long with the pieces written at their offsets (block-aligned offsets
// keep the holes between them).
inline bool makeSparseFile(const std::string& path, off_t length, const DataPieces& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, length) == 0;
    for (const auto& [at, bytes] : pieces)
        ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

// The file's data runs (offset and bytes, at most `limit` bytes in all) and its length: two files
// with the same answer hold the same bytes with their holes at the same places.
struct SparseLayout {
    DataPieces runs;
    off_t length = -1;
    bool operator==(const SparseLayout&) const = default;
};
inline SparseLayout sparseLayoutOf(const std::string& path, std::size_t limit = 16u << 20) {
    SparseLayout layout;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return layout;
    }
    layout.length = st.st_size;
    std::size_t total = 0;
    for (off_t at = 0; at < st.st_size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        total += static_cast<std::size_t>(hole - data);
        if (hole <= data || total > limit) {
            layout.runs.push_back({data, "more data than expected"});
            break;
        }
        std::string bytes(static_cast<std::size_t>(hole - data), '\0');
        if (::pread(fd, bytes.data(), bytes.size(), data) != static_cast<ssize_t>(bytes.size())) break;
        layout.runs.emplace_back(data, std::move(bytes));
        at = hole;
    }
    ::close(fd);
    return layout;
}

// The bytes the file takes on its disk.
inline std::uint64_t allocatedBytesOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512u : 0;
}
