// The registry file: ids, limits, server replies, own events, migration and failures.
#include <sys/stat.h>

#include <regex>

#include "AgentTestSupport.h"
#include "agent/Events.h"
#include "platform/core/Paths.h"
#include "support/HostileFiles.h"

using namespace vaclient;
using agenttest::AgentFixture;
using nlohmann::json;

namespace {

class RegistryTest : public AgentFixture {};

TEST_F(RegistryTest, TheFirstAccessCreatesTheFileWithIdsAndReportsIt) {
    const std::string id = agent->upload().clientid();
    const std::string upload = agent->upload().uploadid();
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_TRUE(std::regex_match(upload, uuid)) << upload;
    EXPECT_NE(id, upload);
    const std::string text = registryText();
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(registry(), (json{{"ClientId", id}, {"UploadId", upload}}));
    struct stat st {};
    ASSERT_EQ(::stat(registryFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dataDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto events = flushedEvents();
    auto created = withCategory(events, "registry");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["evname"], "create");
    EXPECT_EQ(created[0]["data"], "");
    auto newId = withCategory(events, "app");
    ASSERT_EQ(newId.size(), 1u);
    EXPECT_EQ(newId[0]["evname"], "newclientid");
    EXPECT_EQ(newId[0]["app"], "vaclient");
    EXPECT_EQ(newId[0]["build"], "195");
    EXPECT_EQ(newId[0]["major"], "1");
    EXPECT_EQ(newId[0]["minor"], "3");
    EXPECT_EQ(newId[0]["extra"], "null");
}

TEST_F(RegistryTest, ABrokenFileIsReportedWithItsTextAndRewritten) {
    agenttest::writeAll(registryFilePath(), "{\"ClientId\":\nbroken");
    const std::string id = agent->upload().clientid();
    EXPECT_EQ(registry()["ClientId"], id);
    auto fail = withCategory(flushedEvents(), "registry");
    ASSERT_EQ(fail.size(), 1u);
    EXPECT_EQ(fail[0]["evname"], "parsefail");
    EXPECT_EQ(fail[0]["data"], "{\"ClientId\": broken");
    EXPECT_FALSE(fail[0]["status"].get<std::string>().empty());
}

TEST_F(RegistryTest, ValuesAreReadAsTextsAndNumbersAsTheirDigits) {
    agenttest::writeAll(registryFilePath(), R"({"ClientId":"c","Tags":"t1","PauseCount":3,"X":[1]})" "\n");
    EXPECT_EQ(agent->upload().clientid(), "c");
    EXPECT_EQ(agent->upload().getTags(), "t1");
    EXPECT_EQ(agent->upload().RegistryValue("PauseCount", false, nullptr), "3");
    EXPECT_EQ(agent->upload().RegistryValue("X", false, nullptr), "");
    EXPECT_EQ(agent->upload().RegistryValue("Missing", false, nullptr), "");
    EXPECT_FALSE(registry().contains("Missing"));
}

TEST_F(RegistryTest, LimitsComeFromTheFileWithDefaultsForMissingOrNonNumericValues) {
    struct Case {
        std::string stored;
        std::string fileAfter;
        std::uint64_t limit;
    } cases[] = {
        {"", "30", 30},       {"1", "1", 2},
        {"abc", "30", 30},    {"45", "45", 45},
        {"-3", "30", 30},     {"100000", "100000", 100000},
        {"100001", "30", 30}, {"18446744073709551615", "30", 30},
    };
    for (const auto& c : cases) {
        makeAgent();
        if (!c.stored.empty())
            agent->upload().RegistryValue("MaxLineBuf", true, [&](const std::string&) { return c.stored; });
        agent->upload().LoadRegistryParameters();
        EXPECT_EQ(registry()["MaxLineBuf"], c.fileAfter) << c.stored;
        EXPECT_EQ(agent->upload().limits().maxLineBuf, c.limit) << c.stored;
    }
    const json r = registry();
    EXPECT_EQ(r["MaxPauseSeconds"], "7200");
    EXPECT_EQ(r["MaxLastUploadSeconds"], "43200");
    EXPECT_EQ(r["MinUploadSize"], "1048576");
    EXPECT_EQ(r["TimeoutShutdownSeconds"], "600");
    EXPECT_EQ(r["PhoneHomeSeconds"], "43200");
}

TEST_F(RegistryTest, JitterStaysWithinItsRangeAndNeverChangesTheFile) {
    agent->upload().LoadRegistryParameters();
    const std::string before = registryText();
    for (int i = 0; i < 200; ++i) {
        agent->upload().applyJitter();
        Limits l = agent->upload().limits();
        EXPECT_GE(l.maxLastUploadSeconds, 43200u - 300u);
        EXPECT_LE(l.maxLastUploadSeconds, 43200u + 294u);
        EXPECT_GE(l.minUploadSize, 1048576u - 1000u);
        EXPECT_LE(l.minUploadSize, 1048576u + 980u);
    }
    EXPECT_EQ(registryText(), before);
}

TEST_F(RegistryTest, ServerLimitsAreTakenOnlyWhenTheyAreSoundNumbers) {
    agent->upload().LoadRegistryParameters();
    struct Case {
        std::string reply;
        std::string key;
        std::string fileAfter;
        std::uint64_t Limits::*field;
        std::uint64_t limit;
    } cases[] = {
        {R"({"MaxLineBuf":"50"})", "MaxLineBuf", "50", &Limits::maxLineBuf, 50},
        {R"({"PhoneHomeSeconds":"0"})", "PhoneHomeSeconds", "43200", &Limits::phoneHomeSeconds, 43200},
        {R"({"PhoneHomeSeconds":"abc"})", "PhoneHomeSeconds", "43200", &Limits::phoneHomeSeconds, 43200},
        {R"({"TimeoutShutdownSeconds":"120"})", "TimeoutShutdownSeconds", "120", &Limits::timeoutShutdownSeconds, 120},
        {R"({"TimeoutShutdownSeconds":{"x":1}})", "TimeoutShutdownSeconds", "120", &Limits::timeoutShutdownSeconds, 120},
        {R"({"MaxPauseSeconds":"99999999999999999999999"})", "MaxPauseSeconds", "7200", &Limits::maxPauseSeconds, 7200},
    };
    for (const auto& c : cases) {
        agent->upload().processReply(c.reply, false);
        EXPECT_EQ(registry()[c.key], c.fileAfter) << c.reply;
        EXPECT_EQ(agent->upload().limits().*c.field, c.limit) << c.reply;
    }
}

TEST_F(RegistryTest, LimitsOutOfRangeInTheFileAreReplacedByTheirDefaults) {
    agenttest::writeAll(registryFilePath(),
                        R"({"MaxLastUploadSeconds":"15555555555553600555","PhoneHomeSeconds":"2592001",)"
                        R"("MinUploadSize":"1000","TimeoutShutdownSeconds":"2592000"})"
                        "\n");
    agent->upload().LoadRegistryParameters();
    const json r = registry();
    EXPECT_EQ(r["MaxLastUploadSeconds"], "43200");
    EXPECT_EQ(r["PhoneHomeSeconds"], "43200");
    EXPECT_EQ(r["MinUploadSize"], "1048576");
    EXPECT_EQ(r["TimeoutShutdownSeconds"], "2592000");
    const Limits l = agent->upload().limits();
    EXPECT_EQ(l.maxLastUploadSeconds, 43200u);
    EXPECT_EQ(l.phoneHomeSeconds, 43200u);
    EXPECT_EQ(l.timeoutShutdownSeconds, 2592000u);
}

TEST_F(RegistryTest, ServerLimitsAboveTheirRangeKeepTheStoredValue) {
    agent->upload().LoadRegistryParameters();
    struct Case {
        const char* key;
        const char* value;
        bool taken;
    } cases[] = {
        {"MaxLastUploadSeconds", "15555555555553600555", false},
        {"MaxLastUploadSeconds", "2592001", false},
        {"MaxLastUploadSeconds", "2592000", true},
        {"PhoneHomeSeconds", "18446744073709551615", false},
        {"PhoneHomeSeconds", "2592000", true},
        {"TimeoutShutdownSeconds", "2592001", false},
        {"MaxPauseSeconds", "2592001", false},
        {"MaxLineBuf", "100001", false},
        {"MaxLineBuf", "100000", true},
        {"MinUploadSize", "1073741825", false},
        {"MinUploadSize", "1073741824", true},
    };
    for (const auto& c : cases) {
        const std::string before = registry()[c.key];
        agent->upload().processReply(std::string("{\"") + c.key + "\":\"" + c.value + "\"}", true);
        EXPECT_EQ(registry()[c.key], c.taken ? std::string(c.value) : before) << c.key << " " << c.value;
    }
    // The reply that made uploads never come due leaves the interval where it was.
    agent->upload().processReply(R"({"MaxLastUploadSeconds":"600"})", true);
    agent->upload().processReply(R"({"MaxLastUploadSeconds":"15555555555553600555"})", true);
    EXPECT_EQ(registry()["MaxLastUploadSeconds"], "600");
    EXPECT_LE(agent->upload().limits().maxLastUploadSeconds, 600u + 294u);
}

TEST_F(RegistryTest, AServerUploadIntervalTooSmallForTheJitterIsIgnoredNeverWrapped) {
    agent->upload().LoadRegistryParameters();
    for (const char* v : {"1", "100", "300", "abc"}) {
        agent->upload().processReply(std::string(R"({"MaxLastUploadSeconds":")") + v + "\"}", true);
        EXPECT_EQ(registry()["MaxLastUploadSeconds"], "43200") << v;
        Limits l = agent->upload().limits();
        EXPECT_GE(l.maxLastUploadSeconds, 43200u - 300u) << v;
        EXPECT_LE(l.maxLastUploadSeconds, 43200u + 294u) << v;
    }
    agent->upload().processReply(R"({"MaxLastUploadSeconds":"301"})", true);
    EXPECT_EQ(registry()["MaxLastUploadSeconds"], "301");
    EXPECT_LE(agent->upload().limits().maxLastUploadSeconds, 595u);
    EXPECT_GE(agent->upload().limits().maxLastUploadSeconds, 1u);
    // A reply that is not JSON changes nothing and leaves the file usable.
    agent->upload().processReply("<html>", true);
    EXPECT_EQ(registry()["MaxLastUploadSeconds"], "301");
}

TEST_F(RegistryTest, ForegroundCallsAfterStartupAreReportedAsOwnEvents) {
    agent->upload().clientid();
    agent->queue().checkQueue(1);
    agent->markForegroundThread();
    agent->upload().IsPaused();
    auto errors = withCategory(flushedEvents(), "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["evname"], "fgcallsregvalue");
    EXPECT_FALSE(errors[0]["client"].get<std::string>().empty());
}

TEST_F(RegistryTest, TheLegacyFileIsCopiedOnlyWhenTheUserHasNone) {
    const std::string legacy = platform::hostPath(kLegacyRegistry);
    platform::makeDirectories(legacy.substr(0, legacy.rfind('/')), 0755);
    agenttest::writeAll(legacy, R"({"ClientId":"legacy"})" "\n");
    MigrateSettings(legacy);
    EXPECT_EQ(registryText(), R"({"ClientId":"legacy"})" "\n");
    EXPECT_EQ(agenttest::readAll(legacy), R"({"ClientId":"legacy"})" "\n");
    agenttest::writeAll(legacy, R"({"ClientId":"other"})" "\n");
    MigrateSettings(legacy);
    EXPECT_EQ(agent->upload().clientid(), "legacy");
}

// The user's registry that others may read is closed to them and kept; a registry name that is a
// second name of another file (the user's notes) is kept aside, and that file's text and mode stay.
TEST_F(RegistryTest, ARegistryOthersMayReadIsClosedAndASecondNameOfAnotherFileIsKeptAside) {
    const std::string registry = registryFilePath();
    const std::string notes = platform::hostPath("~/notes.txt");
    const std::string notesText = R"({"ClientId":"my notes"})"
                                  "\n";
    for (const bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "a second name of the user's notes" : "the user's registry, 0644");
        std::filesystem::remove(registry);
        agenttest::writeAll(secondName ? notes : registry, notesText);
        ASSERT_EQ(::chmod((secondName ? notes : registry).c_str(), 0644), 0);
        if (secondName) {
            ASSERT_EQ(::link(notes.c_str(), registry.c_str()), 0);
        }
        CapturedLog log;
        makeAgent();
        EXPECT_EQ(agent->upload().clientid() == "my notes", !secondName);
        struct stat st {};
        ASSERT_EQ(::stat(registry.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        if (!secondName) continue;
        EXPECT_TRUE(log.has("refusing to open " + registry + ": it has 2 names (hard links); kept as " +
                            registry + ".corrupt"));
        EXPECT_EQ(agenttest::readAll(notes), notesText);
        ASSERT_EQ(::stat(notes.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST_F(RegistryTest, AFolderInTheFilesPlaceRaisesAndEventsStillGetThrough) {
    std::filesystem::create_directories(registryFilePath());  // a folder where the file should be
    EXPECT_THROW(agent->upload().RegistryValue("ClientId", false, nullptr), RegistryFileAccess);
    // Events still get through with an empty client id.
    enrichEvent(*agent, *std::make_unique<json>(json::object()));
}

TEST_F(RegistryTest, TwoThreadsUpdatingTheFileLoseNoIncrement) {
    agent->upload().RegistryValue("N", true, [](const std::string&) { return "0"; });
    auto bump = [&] {
        for (int i = 0; i < 100; ++i)
            agent->upload().RegistryValue("N", true, [](const std::string& old) { return std::to_string(std::stoi(old) + 1); });
    };
    std::thread a(bump), b(bump);
    a.join();
    b.join();
    EXPECT_EQ(registry()["N"], "200");
}

}  // namespace
