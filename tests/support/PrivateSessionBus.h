#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/core/Process.h"

// A session bus daemon of the test's own, named in $DBUS_SESSION_BUS_ADDRESS while the object
// lives; the previous address comes back afterwards. Tests whose programs post fixed names use it
// so that other test processes on a shared bus cannot disturb them.
class PrivateSessionBus {
  public:
    PrivateSessionBus() : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"}) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
        daemon_.setStandardOutput(platform::Process::Stream::Pipe);
        daemon_.setStandardError(platform::Process::Stream::Null);
        if (!daemon_.launch()) return;
        // The daemon prints its address once it listens; it ends (closing the pipe) on failure.
        char c;
        while (::read(daemon_.standardOutputDescriptor(), &c, 1) == 1 && c != '\n') address_ += c;
        if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSessionBus() {
        if (previous_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        daemon_.terminate();
        daemon_.waitUntilExit();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }

  private:
    platform::Process daemon_;
    std::string address_;
    std::optional<std::string> previous_;
};
