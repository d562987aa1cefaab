#pragma once

#include <string>

#include "platform/core/RaisedRights.h"

namespace demalu {

namespace systemEnvironment {
std::string getNativeDirectorySeparator();
// The folder the tool downloads and unpacks in: $TMPDIR when it names a folder of this user's own
// that nobody else can write to (checked through its descriptor), else the user's cache folder for
// the tool, never a shared folder such as /tmp that another account could have made first. A $TMPDIR
// that is not used is told once. Nothing is made here. With a trailing "/" when asked (never doubled).
std::string getTempDirectory(bool withSeparator);
// The user's cache folder for the tool ("~/Library/Caches/com.Velmora.VornPresentationUpdater", mapped).
std::string getCacheDirectory();
}  // namespace systemEnvironment

namespace fileSystem {
// True when removed or absent.
bool deleteFile(const std::string& path);
bool fileExists(const std::string& path);
// A complete copy (data, modes, times, extended attributes) replacing the destination. The flags
// are kept for callers and have no effect.
bool copyFile(const std::string& from, const std::string& to, bool flag1 = false, bool flag2 = false);
bool moveFile(const std::string& from, const std::string& to, bool replace);
bool createDirectories(const std::string& path);
// Makes (0700, with its parents) and opens a folder the tool writes in: below $TMPDIR from $TMPDIR on,
// which must be as getTempDirectory takes it; anywhere else from the home folder (or the root) down.
// Each folder on the way is opened without following a link and must be this user's own, so that no
// other account can put or swap a file in it. Invalid, with a log line saying why, otherwise.
platform::raised::UniqueFd openPrivateFolder(const std::string& path);
// Removes a folder with everything in it; true when it is gone.
bool removeDirectory(const std::string& path);
// Copies a folder tree (an application bundle), keeping modes and links.
bool copyTree(const std::string& from, const std::string& to);
// True when every symbolic link in the folder tree, followed to its end, stays inside the folder
// (a link that cannot be resolved counts as leading out).
bool linksStayInside(const std::string& folder);
// The folder part before the last "/", or empty.
std::string parentFolder(const std::string& path);
// Appends part and then a "/" unless the path already ends with one.
void appendFolder(std::string& path, const std::string& part);
}  // namespace fileSystem

}  // namespace demalu
