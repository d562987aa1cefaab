#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "CDevio.h"
#include "NamedMutex.h"
#include "RunLoopHost.h"
#include "TimeHook.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/core/RunLoop.h"
#include "support/TempRoot.h"

// Each test starts with a fresh library, an empty main loop and a private root folder.
class DevioTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<TempRoot>();
        // Reply time-outs in seconds, whatever a test scales its delays to: an answer never misses its
        // wait on a loaded machine, and a peer that stays silent ends the wait at once.
        devio::timing::set_reply_timeout_scale(1.0);
        devio::cdevio.reopen_for_testing();
        platform::RunLoop::main()->resetForTesting();
        devio::clear_error();
    }
    void TearDown() override {
        host_.reset();
        devio::cdevio.reopen_for_testing();
        platform::RunLoop::main()->resetForTesting();
        devio::timing::set_scale(1.0);
        devio::timing::set_reply_timeout_scale(0);
        devio::timing::take_peer_silence();
        devio::timing::set_manual(false);
        root_.reset();
    }
    // Attaches the standard host pump: one main-loop block per RunLoopEvent signal.
    devio::RunLoopHost& host() {
        if (!host_) {
            host_ = std::make_unique<devio::RunLoopHost>();
            EXPECT_TRUE(host_->attach());
        }
        return *host_;
    }
    // Runs the main loop until pred holds (real-time guard for work on other threads).
    bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
        return platform::RunLoop::main()->runUntil(pred, guard);
    }
    void pump() { platform::RunLoop::main()->runOnce(); while (platform::RunLoop::main()->pendingBlocks()) platform::RunLoop::main()->runOnce(); }

    std::unique_ptr<TempRoot> root_;
    std::unique_ptr<devio::RunLoopHost> host_;
};

// Makes a set under the key of the lock folder `path` with `make` (IPC_CREAT | IPC_EXCL: the set's id,
// or -errno). The key comes from the folder's inode, and sets outlive their processes: a folder that
// takes over the inode of one removed earlier (another test's root) meets that folder's set. Such a
// folder is moved aside, keeping its inode taken, and made again until its key is a free one. The
// set's id, or -1.
inline int makeSetUnderAFreeKey(const std::string& path, const std::function<int(key_t)>& make) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::filesystem::create_directories(path);
        const key_t key = ::ftok(path.c_str(), 97);
        if (key == -1) return -1;
        const int id = make(key);
        if (id >= 0) return id;
        const std::string aside = path + ".taken-" + std::to_string(attempt);
        if (id != -EEXIST || ::rename(path.c_str(), aside.c_str()) != 0) return -1;
    }
    return -1;
}

// Makes a set of this user's under `key` unless one is there: its id, or -errno.
inline int makeOwnSet(key_t key) {
    const int made = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    return made >= 0 ? made : -errno;
}

// Makes the folder of the device lock `name` with a key that no set holds (an earlier run's, which
// outlive their runs, would be attached to instead), so that the lock makes a set of its own there.
inline bool freeDeviceLockKey(const std::string& name) {
    const int probe = makeSetUnderAFreeKey(platform::hostPath(NamedMutex::key_path(name)), makeOwnSet);
    return probe >= 0 && ::semctl(probe, 0, IPC_RMID) == 0;
}

// A semaphore made first with the key of the device lock `name`, as another process could make it:
// initialised and held (value 0), never given back. Its id, or -1.
inline int plantHeldDeviceLock(const std::string& name, int mode = 0666) {
    const std::string path = platform::hostPath(NamedMutex::key_path(name));
    const int id = makeSetUnderAFreeKey(path, [mode](key_t key) {
        const int made = ::semget(key, 1, IPC_CREAT | IPC_EXCL | mode);
        return made >= 0 ? made : -errno;
    });
    if (id < 0) return -1;
    sembuf take{0, -1, 0};
    if (::semctl(id, 0, SETVAL, 1) != 0 || ::semop(id, &take, 1) != 0) return -1;
    // Made by this run: it goes with the test's root.
    NamedMutex::recordMadeSet(path, id, ::ftok(path.c_str(), 97));
    return id;
}
