#pragma once

// A file system mounted on a folder for one test, unmounted when the test ends. Mounting needs
// root: tests skip without it.

#include <sys/mount.h>
#include <unistd.h>

#include <string>

class TestMount {
  public:
    static bool possible() { return ::geteuid() == 0; }
    // A small tmpfs ("size=1m" and the like) at `at`.
    static TestMount tmpfs(const std::string& at, const std::string& options) {
        return TestMount(at, ::mount("velmora-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0);
    }
    // The folder `source` mounted again at `at`: the same file system, the same device.
    static TestMount bind(const std::string& source, const std::string& at) {
        return TestMount(at, ::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0);
    }
    // The folder `at` mounted again on itself, read-only: nothing in it can be made, moved or written.
    static TestMount readOnly(const std::string& at) {
        TestMount m = bind(at, at);
        if (m.mounted_ && ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(at.c_str(), MNT_DETACH);
            m.mounted_ = false;
        }
        return m;
    }
    TestMount(TestMount&& other) noexcept : at_(other.at_), mounted_(other.mounted_) {
        other.mounted_ = false;
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    TestMount& operator=(TestMount&&) = delete;
    ~TestMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    TestMount(std::string at, bool mounted) : at_(std::move(at)), mounted_(mounted) {}
    std::string at_;
    bool mounted_;
};
