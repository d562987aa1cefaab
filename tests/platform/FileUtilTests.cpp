// Files from places others can write are read only when they are plain files of a sensible size:
// a pipe, a device, a folder or a huge file in their place is refused at once, with a line naming it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/FileUtil.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

namespace {

constexpr std::size_t kLimit = 1024;

void writeBytes(const std::string& path, std::size_t n) { std::ofstream(path, std::ios::binary) << std::string(n, 'x'); }

}  // namespace

TEST(OutsideFileRead, WhatIsNotAPlainFileOfAllowedSizeIsRefusedAndTold) {
    TempRoot root;
    const std::string path = root.path() + "/some file";
    for (const auto& k : kHostileFileKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(placeHostileFile(path, k.kind, kLimit + 1));
        const int expected = k.kind == HostileFile::Oversized ? EFBIG : EINVAL;
        CapturedLog log;
        std::vector<std::uint8_t> bytes{7};
        errno = 0;
        EXPECT_FALSE(platform::readFile(path, bytes, kLimit));
        EXPECT_EQ(errno, expected);
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{7}) << "what the caller held stays";
        std::string text = "kept";
        EXPECT_FALSE(platform::readTextFile(path, text, kLimit));
        EXPECT_EQ(text, "kept");
        errno = 0;
        EXPECT_EQ(platform::openRegularFile(path, kLimit, O_RDWR), -1);
        EXPECT_EQ(errno, expected);
        // Within the limit of its kind, the oversized file is read (and is no property list).
        EXPECT_FALSE(platform::readPropertyList(path));
        EXPECT_EQ(log.lines().size(), k.kind == HostileFile::Oversized ? 3u : 4u);
        EXPECT_TRUE(log.has("refusing to open " + path + ": ", k.kind == HostileFile::Oversized ? "1025 bytes" : ""));
    }
}

TEST(OutsideFileRead, PlainFilesAndLinksToThemUpToTheLimitAreRead) {
    TempRoot root;
    const std::string file = root.path() + "/file";
    const std::string link = root.path() + "/link";
    writeBytes(file, kLimit);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    CapturedLog log;
    for (const auto& path : {file, link}) {
        std::string text;
        ASSERT_TRUE(platform::readTextFile(path, text, kLimit));
        EXPECT_EQ(text, std::string(kLimit, 'x'));
    }
    std::vector<std::uint8_t> empty{1};
    writeBytes(file, 0);
    ASSERT_TRUE(platform::readFile(link, empty, kLimit));
    EXPECT_TRUE(empty.empty());
    // A missing file is an ordinary answer, not worth a line.
    errno = 0;
    EXPECT_FALSE(platform::readFile(root.path() + "/none", empty));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(log.lines().empty());
}

TEST(OutsideFileRead, AFileOpenedForWritingIsMadeAndBlocksAsUsualButAPipeWithoutReaderIsRefused) {
    TempRoot root;
    const std::string path = root.path() + "/made";
    const int fd = platform::openRegularFile(path, SIZE_MAX, O_WRONLY | O_CREAT | O_APPEND, 0640);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u);
    ::close(fd);

    // Opening a pipe for writing without blocking fails when nobody reads it: refused as well.
    ASSERT_TRUE(placeHostileFile(path, HostileFile::NamedPipe, 0));
    CapturedLog log;
    EXPECT_EQ(platform::openRegularFile(path, SIZE_MAX, O_WRONLY | O_APPEND), -1);
    EXPECT_TRUE(log.has("refusing to open " + path));
}

// Without $VELMORA_ROOT the files live below the user's home; without $HOME too, below the home of
// the account's own entry: never in the shared temporary folder, where another account could have
// made the whole tree first.
TEST(RootFolder, WithoutHomeItIsTheAccountsOwnHomeNeverASharedFolder) {
    const char* savedRoot = std::getenv("VELMORA_ROOT");
    const char* savedHome = std::getenv("HOME");
    const std::string root = savedRoot ? savedRoot : "", home = savedHome ? savedHome : "";
    ::unsetenv("VELMORA_ROOT");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(platform::rootDirectory(), "/home/someone/.local/share/velmora/root");
    ::unsetenv("HOME");
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(platform::rootDirectory(), std::string(entry->pw_dir) + "/.local/share/velmora/root");
    EXPECT_NE(platform::rootDirectory().rfind("/tmp", 0), 0u);
    if (savedHome) ::setenv("HOME", home.c_str(), 1);
    if (savedRoot) ::setenv("VELMORA_ROOT", root.c_str(), 1);
}

// A file kept aside takes a name only if it is still free at the rename: one another writer made
// there after the name was found free is left as it is, and the file goes to the next name.
TEST(KeepFileAside, AFileThatTookTheNameMeanwhileIsNeverReplaced) {
    TempRoot root;
    const std::string file = root.path() + "/settings.plist";
    std::ofstream(file) << "damaged";
    platform::setBeforeKeepingAsideForTesting([](int dirFd, const char* aside) {
        if (!std::string(aside).ends_with(".corrupt")) return;  // the first name only
        const int fd = ::openat(dirFd, aside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "theirs", 6), 6);
            ::close(fd);
        }
    });
    const std::string aside = platform::keepFileAside(file);
    platform::setBeforeKeepingAsideForTesting(nullptr);
    EXPECT_EQ(aside, file + ".corrupt-2");
    std::string theirs, kept;
    EXPECT_TRUE(platform::readTextFile(file + ".corrupt", theirs));
    EXPECT_EQ(theirs, "theirs");
    EXPECT_TRUE(platform::readTextFile(aside, kept));
    EXPECT_EQ(kept, "damaged");
}
