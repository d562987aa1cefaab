#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/AgentConfig.h"
#include "agent/EventQueue.h"
#include "agent/Registry.h"
#include "agent/Upload.h"
#include "support/TempRoot.h"

namespace agenttest {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// One agent over a private root, its waits shrunk, its uploads to a server that is not there
// unless a test points it elsewhere.
class AgentFixture : public ::testing::Test {
  protected:
    static vaclient::AgentConfig testConfig() {
        vaclient::AgentConfig c;
        c.serverBase = "https://127.0.0.1:1";
        c.timeScale = 0.001;
        return c;
    }
    void makeAgent(vaclient::AgentConfig c = testConfig()) {
        agent.reset();
        agent = std::make_unique<vaclient::Agent>(std::move(c));
        agent->filename = vaclient::GetHomeDir() + "vaevents.json";
        agent->userName = "tester";
        agent->hashuser = "hash";
        std::vector<std::string>* out = &output;
        agent->standardOutput = [out](const std::string& t) { out->push_back(t); };
    }
    void SetUp() override { makeAgent(); }
    void TearDown() override { agent.reset(); }

    std::string dataDir() const { return vaclient::GetHomeDir(); }
    std::string registryText() const { return readAll(vaclient::registryFilePath()); }
    nlohmann::json registry() const { return nlohmann::json::parse(registryText(), nullptr, false); }
    std::string eventFileText() const { return readAll(agent->filename); }
    // Queued texts, written out and read back as parsed lines.
    std::vector<nlohmann::json> flushedEvents() {
        agent->queue().checkQueue(1);
        std::vector<nlohmann::json> out;
        for (auto& l : lines(eventFileText())) out.push_back(nlohmann::json::parse(l, nullptr, false));
        return out;
    }
    static std::vector<nlohmann::json> withCategory(const std::vector<nlohmann::json>& events, const std::string& cat) {
        std::vector<nlohmann::json> out;
        for (auto& e : events)
            if (e.is_object() && e.value("evcat", "") == cat) out.push_back(e);
        return out;
    }

    TempRoot root;
    std::unique_ptr<vaclient::Agent> agent;
    std::vector<std::string> output;
};

}  // namespace agenttest
