#pragma once

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/core/Process.h"

// A session bus daemon of the test's own, named in $DBUS_SESSION_BUS_ADDRESS while the object
// lives; the previous address comes back afterwards. Tests whose programs post fixed names use it
// so that other test processes on a shared bus cannot disturb them.
class PrivateSessionBus {
  public:
    PrivateSessionBus() : PrivateSessionBus(std::map<std::string, long>{}) {}
    // A bus with some of the daemon's limits set ("max_incoming_bytes": how much of a connection's
    // messages the daemon holds before it stops reading that connection), as a busy daemon would
    // take messages slowly.
    explicit PrivateSessionBus(const std::map<std::string, long>& limits)
        : daemon_("/usr/bin/dbus-daemon", {"--nofork", "--print-address"}) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
        if (limits.empty()) {
            daemon_.setArguments({"--session", "--nofork", "--print-address"});
        } else {
            char path[] = "/tmp/velmora-test-bus-XXXXXX";
            const int fd = ::mkstemp(path);
            if (fd < 0) return;
            config_ = path;
            std::string text =
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>";
            for (const auto& [name, value] : limits)
                text += "<limit name=\"" + name + "\">" + std::to_string(value) + "</limit>";
            text += "</busconfig>\n";
            const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            if (!written) return;
            daemon_.setArguments({"--config-file=" + config_, "--nofork", "--print-address"});
        }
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
        if (!config_.empty()) ::unlink(config_.c_str());
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }
    // The daemon's process (tests stop it for a while, as a busy machine would).
    pid_t processIdentifier() const { return daemon_.processIdentifier(); }

  private:
    platform::Process daemon_;
    std::string address_;
    std::optional<std::string> previous_;
    std::string config_;
};
