// The agent's standard-input protocol: any bytes, split into lines, through the line handler.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzAgent.h"
#include "agent/EventQueue.h"
#include "agent/Events.h"

namespace {
vaclient::Agent* g_agent = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vaclient::AgentConfig config;
    config.timeScale = 0.001;
    vaclient::Agent& agent = useFuzzAgent("agent", config);
    agent.hashuser = "fuzz";
    agent.noUpload = true;
    agent.standardOutput = [](const std::string&) {};
    g_agent = &agent;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int r = vaclient::ProcessLine(*g_agent, line, -1);
        if (r < 0 || r > 2) std::abort();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    g_agent->queue().checkQueue(1);
    std::error_code ec;
    if (std::filesystem::file_size(g_agent->filename, ec) > (1u << 20)) std::filesystem::remove(g_agent->filename, ec);
    return 0;
}
