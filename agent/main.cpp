// vaclient: the usage-analytics agent. Reads event and control lines on standard input, keeps
// them in its event file and uploads them to the analytics server.
#include <csignal>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/AgentMain.h"
#include "agent/SystemData.h"
#include "agent/Transfer.h"
#include "platform/core/TerminationSignals.h"

int main(int argc, char** argv) {
    // SIGTERM and Ctrl-C end the agent in order: it stops reading and keeps the events it has.
    platform::routeTerminationSignals();
    // A closed output pipe must not end the agent before it has stored its events.
    std::signal(SIGPIPE, SIG_IGN);
    vaclient::httpGlobalInit();
    std::vector<std::string> args(argv + 1, argv + argc);
    int status;
    {
        vaclient::Agent agent;
        status = vaclient::vaclientMain(agent, args);
    }
    vaclient::shutdownDeviceData();
    return status;
}
