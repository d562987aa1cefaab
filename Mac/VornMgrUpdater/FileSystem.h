#pragma once

#include <string>

namespace demalu {

namespace systemEnvironment {
std::string getNativeDirectorySeparator();
// $TMPDIR, else "/tmp"; with a trailing "/" when asked (never doubled).
std::string getTempDirectory(bool withSeparator);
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
