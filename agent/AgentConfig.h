#pragma once

#include <chrono>
#include <string>

namespace vaclient {

// What the agent is told by its environment rather than by its command line: where the analytics
// server is, which certificate authorities it trusts, the salt it shares with that server, and a
// time scale that lets tests shrink the agent's fixed waits (20 s input wait, 10 s worker wait,
// 1 s registry retry) without changing them.
struct AgentConfig {
    static constexpr const char* kDefaultServer = "https://analytics.velmora.com";
    static constexpr const char* kDefaultSalt = "VelmoraPresenterAgentSalt";

    std::string serverBase = kDefaultServer;  // scheme and host, no path
    std::string caBundle;                     // empty: the system's trusted authorities
    std::string salt = kDefaultSalt;          // shared with the server for "auth"
    double timeScale = 1.0;
    // A request's total time-out (the connection's own is 10 s within it).
    std::chrono::milliseconds transferLimit{30000};

    // VACLIENT_SERVER, VACLIENT_CA_BUNDLE, VACLIENT_SALT, VACLIENT_TIME_SCALE.
    static AgentConfig fromEnvironment();

    std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;
};

}  // namespace vaclient
