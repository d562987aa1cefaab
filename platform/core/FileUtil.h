#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Upper bounds for files that a user or another program may have put in place, by kind. Real files
// of each kind stay far below them; anything larger is refused rather than read into memory.
inline constexpr std::size_t kPropertyListFileLimit = 16u << 20;  // preferences, settings, bundle files
inline constexpr std::size_t kDocumentFileLimit = 16u << 20;      // scenarios, manifests, XML records
inline constexpr std::size_t kSmallFileLimit = 64u << 10;         // signatures, registries, shaders

// Opens a file the way every file from outside is opened: without blocking (a named pipe in its
// place must not hold the program), a regular file only (a device such as /dev/zero would read
// without end, a folder not at all) and at most maxBytes long. Links are followed. `flags` add to
// O_NONBLOCK | O_CLOEXEC (O_RDONLY by default; O_RDWR | O_CREAT with `mode` to make it). A refused
// file gets one log line naming it and why; the answer is -1 then, with errno EINVAL (not a regular
// file) or EFBIG (too large). A missing file is not logged (errno ENOENT).
int openRegularFile(const std::string& hostFile, std::size_t maxBytes, int flags = O_RDONLY,
                    unsigned mode = 0644);

// The check openRegularFile makes of what it opened, for callers that open in their own way: 0 when
// fd is a regular file of at most maxBytes, otherwise EINVAL (not a regular file), EFBIG (too large)
// or fstat's own error; `why` (when given) gets the refusal in words. Nothing is logged.
int checkRegularFile(int fd, std::size_t maxBytes, std::string* why = nullptr);
// Reads fd to its end, at most maxBytes; false with errno EFBIG when there is more (the file grew
// after it was checked), or with the read's own errno. `out` changes only on success. Nothing is
// logged.
bool readToEnd(int fd, std::size_t maxBytes, std::vector<std::uint8_t>& out);
bool readToEnd(int fd, std::size_t maxBytes, std::string& out);

// Whole-file helpers on host paths (see hostPath()). The read opens as openRegularFile does and
// refuses a file that has grown past maxBytes while it was read.
bool readFile(const std::string& hostFile, std::vector<std::uint8_t>& out,
              std::size_t maxBytes = kPropertyListFileLimit);
bool readTextFile(const std::string& hostFile, std::string& out, std::size_t maxBytes = kDocumentFileLimit);
// Writes to a temporary file beside the target, flushes it and renames it over the target, so a
// reader sees the old file or the new one, never a part. The temporary is removed on failure, and
// errno is then that of the step that failed. `beforeRename` (when given) is asked once the bytes
// are flushed, just before the rename: false leaves the target as it is (errno ECANCELED).
bool writeFileAtomically(const std::string& hostFile, const std::vector<std::uint8_t>& bytes,
                         unsigned mode = 0644, const std::function<bool()>& beforeRename = {});
// Moves a damaged file aside under a name not in use ("<file><suffix>", then "<file><suffix>-2" ...
// "-1000", then "<file><suffix>-<nanoseconds since 1970>"), never over another file: a link or a
// pipe in its place is moved itself, never followed. Answers the new name; empty when it could not
// be moved (errno the rename's).
std::string keepFileAside(const std::string& hostFile, const std::string& suffix = ".corrupt");
// The same for the entry `name` of the open folder dirFd; answers the new name within that folder.
std::string keepFileAsideAt(int dirFd, const std::string& name, const std::string& suffix = ".corrupt");
// Tests: called with the folder and the name once a name for a file kept aside is found free, just
// before the file is renamed to it (another writer may take the name meanwhile). Null: none.
void setBeforeKeepingAsideForTesting(void (*hook)(int dirFd, const char* aside));
// The same, told in one log line: "<what> <file> <why>; kept as <new name>", or that it could not be
// moved aside; false then.
bool keepDamagedFileAside(const std::string& hostFile, const std::string& what, const std::string& why);
// Sets the extended attribute "user.<name>" of a file or folder (Linux keeps a user's own
// attributes in the user namespace), without following a final link. False when it cannot be
// set, for instance on a file system that keeps no extended attributes (FAT).
bool setUserExtendedAttribute(const std::string& hostPath, const std::string& name,
                              const std::vector<std::uint8_t>& value);

}  // namespace platform
