// Ends the device library's use once all agent tests have run, before static objects go.
#include <gtest/gtest.h>

#include "agent/SystemData.h"
#include "agent/Transfer.h"

namespace {
class AgentEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { vaclient::httpGlobalInit(); }
    void TearDown() override { vaclient::shutdownDeviceData(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AgentEnvironment);
}  // namespace
