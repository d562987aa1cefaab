#pragma once

#include "FuzzRoot.h"
#include "agent/Agent.h"
#include "agent/Registry.h"

// The one agent of a target, in a private root folder `root`, its server at an address where nothing
// listens so that every request fails at once.
inline vaclient::Agent& useFuzzAgent(const char* root, vaclient::AgentConfig config = {}) {
    useFuzzRoot(root);
    config.serverBase = "https://127.0.0.1:1";
    static vaclient::Agent agent(config);
    agent.filename = vaclient::GetHomeDir() + "vaevents.json";
    return agent;
}
