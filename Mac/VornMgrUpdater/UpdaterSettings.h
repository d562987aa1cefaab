#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace demalu {

// What the tool takes from its environment rather than from its command line, so that tests can
// point it at a loopback server and shrink its waits. The defaults are the production values.
//   VORN_UPDATER_HOST          the update server used when the command line names none
//   VORN_UPDATER_PORT          port of every first connection to the update server (80)
//   VORN_UPDATER_PROBE         "host:port" of the connection probe
//   VORN_UPDATER_VOLUMES       folder where disk images are mounted ("/Volumes", mapped)
//   VORN_UPDATER_TIME_SCALE    factor on the fixed waits (disk image 4 s + 10 x 1 s)
//   VORN_UPDATER_RECEIVE_TIMEOUT  seconds a single receive may wait (30)
//   VORN_UPDATER_LOW_SPEED     "bytes:seconds": a transfer that receives fewer than bytes within
//                               any window of seconds fails (1024:60)
//   VORN_UPDATER_DOWNLOAD_TIME "seconds:bytes": a fetch ends once it has taken seconds plus one
//                               second per bytes of its bound (60:16384)
struct Settings {
    static constexpr const char* kDefaultServerHost = "updates.velmora.com";
    static constexpr const char* kDefaultProbeHost = "example.com";

    std::string serverHost = kDefaultServerHost;
    int serverPort = 80;
    std::string probeHost = kDefaultProbeHost;
    int probePort = 80;
    double probeTimeoutSeconds = 2.0;
    double receiveTimeoutSeconds = 30.0;
    // A trickling server: fewer than lowSpeedBytes within lowSpeedSeconds ends the fetch.
    long long lowSpeedBytes = 1024;
    double lowSpeedSeconds = 60.0;
    // Every fetch has an end in time that follows from its bound: a body trickling just above the
    // low-speed floor must not hold the tool for months.
    double downloadGraceSeconds = 60.0;
    long long downloadFloorBytesPerSecond = 16 * 1024;
    std::string volumesRoot;  // empty: hostPath("/Volumes")
    double timeScale = 1.0;

    static Settings fromEnvironment();
    std::string volumes() const;
    // The time a fetch bounded to `bytes` may take.
    double downloadSeconds(long long bytes) const;
    // Sleeps for d times the time scale (the worker's fixed waits).
    void pause(std::chrono::milliseconds d) const;
};

// The settings in force: read from the environment on first use, unless a test replaced them.
Settings settings();
void setSettings(std::optional<Settings> replacement);

}  // namespace demalu
