#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A private $VELMORA_ROOT for one test, removed afterwards.
class TempRoot {
public:
    TempRoot() {
        char tmpl[] = "/tmp/velmora-test-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        path_ = dir ? dir : "/tmp";
        ::setenv("VELMORA_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        ::unsetenv("VELMORA_ROOT");
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
