#pragma once

// The set-up every suite that shows windows on a real X server shares: the suite starts an Xvfb of
// its own, and each test shows its windows there through the X presenter, with a person at the server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/XvfbSupport.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/X11Presenter.h"
#include "support/VirtualClockTest.h"

// Runs the main loop until `done` holds (what the server sends comes in through it); false after a
// generous guard, or after `bound` for what comes at once (a click's answer), so a fault shows quickly.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    return platform::RunLoop::main()->runUntil(done, bound);
}

// What a click or a key on the server brings about at once is there well within this.
inline constexpr std::chrono::seconds kAnswerBound{5};

// Another client holds the server (it answers no one else, as a server busy with screen-sized
// pictures answers late) until let go, or at the latest after kAnswerBound: only a wait of the
// program's for the server's answer runs into the bound, and no test hangs on it.
class ServerHold {
  public:
    explicit ServerHold(XUser& user) : user_(user) {
        user_.holdServer();
        releaser_ = std::thread([this] {
            {
                std::unique_lock lock(mutex_);
                ranOut_ = !changed_.wait_for(lock, kAnswerBound, [this] { return done_; });
            }
            user_.releaseServer();
        });
    }
    ~ServerHold() { letGo(); }
    // Lets the server go; false when the bound had run out first.
    bool letGo() {
        bool ranOut;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            ranOut = ranOut_;
        }
        changed_.notify_all();
        if (releaser_.joinable()) releaser_.join();
        return !ranOut;
    }

  private:
    XUser& user_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool ranOut_ = false;
    std::thread releaser_;
};

// Runs the main loop with the virtual clock moving on in steps until `done` holds: for what the
// program's timers bring about (a fade's or a slide's end); false after the same guard.
inline bool runClockUntil(const std::function<bool()>& done) {
    return runVirtualTimeUntil(done, std::chrono::milliseconds(100), std::chrono::seconds(30));
}

// Base is the fixture the suite builds on otherwise (::testing::Test or a fixture of its own).
template <class Base = ::testing::Test>
class XServerFixture : public Base {
  protected:
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        server_ = std::make_unique<XvfbServer>();
    }
    static void TearDownTestSuite() {
        server_.reset();
        Base::TearDownTestSuite();
    }
    // Shows windows on the suite's server from here on; called once the test's own state is reset.
    void connectToServer() {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        std::string why;
        presenter_ = platform::ui::X11Presenter::connect(server_->display(), &why);
        ASSERT_TRUE(presenter_) << why;
        platform::ui::setPresenter(presenter_);
        user_ = std::make_unique<XUser>(server_->display());
    }
    void disconnectFromServer() {
        user_.reset();
        platform::ui::setPresenter(nullptr);
        presenter_.reset();
    }
    // Lets the server draw what changed.
    void sync() {
        ASSERT_TRUE(presenter_->sync());
        ASSERT_TRUE(presenter_->sync());
    }

    inline static std::unique_ptr<XvfbServer> server_;
    std::shared_ptr<platform::ui::X11Presenter> presenter_;
    std::unique_ptr<XUser> user_;
};
