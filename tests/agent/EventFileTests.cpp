// The event queue, the worker and the event file.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "AgentTestSupport.h"
#include "agent/Events.h"
#include "agent/TimeText.h"

using namespace vaclient;
using agenttest::AgentFixture;
using nlohmann::json;

namespace {

class EventFileTest : public AgentFixture {
  protected:
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    int countApp(const std::string& app) {
        int n = 0;
        for (auto& l : agenttest::lines(eventFileText()))
            if (l.find("\"app\":\"" + app + "\"") != std::string::npos) ++n;
        return n;
    }
};

TEST_F(EventFileTest, AnEmptyQueueOpensNoFile) {
    agent->queue().checkQueue(1);
    EXPECT_NE(::access(agent->filename.c_str(), F_OK), 0);
}

TEST_F(EventFileTest, LinesCarryTheUploadIdCurrentWhenWrittenAndTheFileIsTheUsersAlone) {
    const std::string id = agent->upload().uploadid();
    agent->queue().checkQueue(1);  // the registry's own events of its creation
    std::filesystem::remove(agent->filename);
    agent->queue().addToQueue(R"({"app":"A"})");
    agent->queue().addToQueue("{}");
    agent->queue().addToQueue("");  // ignored
    agent->queue().checkQueue(1);
    EXPECT_EQ(eventFileText(), "{\"app\":\"A\",\"upload\":\"" + id + "\"}\n{\"upload\":\"" + id + "\"}\n");
    struct stat st {};
    ASSERT_EQ(::stat(agent->filename.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(agent->queue().size(), 0u);
}

TEST_F(EventFileTest, MoreThanTheLineLimitWakesTheWorkerAtOnce) {
    makeAgent([] {
        auto c = testConfig();
        c.timeScale = 1;  // the worker's own pass is 10 s away
        return c;
    }());
    agent->upload().LoadRegistryParameters();
    agent->queue().checkQueue(1);  // the registry's own events of its creation
    agent->queue().start();
    for (int i = 0; i < 30; ++i) agent->queue().addToQueue(R"({"app":"A"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(countApp("A"), 0);
    agent->queue().addToQueue(R"({"app":"A"})");
    EXPECT_TRUE(waitFor([&] { return countApp("A") == 31; }));
    agent->queue().stop(1);
}

TEST_F(EventFileTest, AWriterThatWaitedForTheLockNeverAppendsToAFileTakenByAnUpload) {
    agent->queue().addToQueue(R"({"app":"old"})");
    agent->queue().checkQueue(1);
    agent->queue().addToQueue(R"({"app":"new"})");
    // Another process holds the lock while it moves the file aside.
    int fd = ::open(agent->filename.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::thread writer([&] { agent->queue().checkQueue(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string taken = agent->filename + "17.current";
    ASSERT_EQ(::rename(agent->filename.c_str(), taken.c_str()), 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    writer.join();
    EXPECT_EQ(agenttest::readAll(taken).find("\"new\""), std::string::npos);
    EXPECT_NE(eventFileText().find("\"app\":\"new\""), std::string::npos);
}

TEST_F(EventFileTest, AStopWithUploadWritesAndHandsTheFileToTheUploadOnce) {
    agent->noUpload = true;  // the upload keeps its file as ".current"
    agent->queue().start();
    agent->queue().addToQueue(R"({"app":"A"})");
    agent->queue().stop(2);
    // Own events the upload itself raised may start a new event file; the event is not in it.
    EXPECT_EQ(eventFileText().find("\"app\":\"A\""), std::string::npos);
    int currents = 0;
    for (auto& e : std::filesystem::directory_iterator(dataDir())) {
        const std::string name = e.path().filename().string();
        if (name.size() > 8 && name.substr(name.size() - 8) == ".current") {
            ++currents;
            EXPECT_NE(agenttest::readAll(e.path().string()).find("\"app\":\"A\""), std::string::npos);
        }
    }
    EXPECT_EQ(currents, 1);
    EXPECT_TRUE(epochTime(registry()["LastUpload"].get<std::string>()).has_value());
}

TEST_F(EventFileTest, IdleUploadIsDueAfterTheIntervalSinceTheLastUpload) {
    agent->noUpload = true;
    agent->upload().LoadRegistryParameters();
    agent->queue().tstart = nowSeconds();
    // Recent upload: nothing happens.
    agent->upload().checkSetLastUpload([](const std::string&) { return utctime(); });
    EXPECT_FALSE(agent->queue().checkIdleUpload());
    // Thirteen hours ago: the own "force"/"upload" event is queued and the file is taken.
    makeAgent();
    agent->noUpload = true;
    agent->upload().RegistryValue("LastUpload", true, [](const std::string&) { return "2001-01-01 00:00:00.000000"; });
    agent->upload().LoadRegistryParameters();
    EXPECT_TRUE(agent->queue().checkIdleUpload());
    bool found = false;
    for (auto& e : std::filesystem::directory_iterator(dataDir()))
        if (e.path().string().find(".current") != std::string::npos)
            found |= agenttest::readAll(e.path().string()).find(R"("evcat":"force","evname":"upload")") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(EventFileTest, WithoutAStoredUploadTheIntervalCountsFromTheWorkersStart) {
    agent->noUpload = true;
    agent->upload().LoadRegistryParameters();
    agent->queue().tstart = nowSeconds();
    EXPECT_FALSE(agent->queue().checkIdleUpload());
    agent->queue().tstart = nowSeconds() - 50000;
    EXPECT_TRUE(agent->queue().checkIdleUpload());
}

}  // namespace
