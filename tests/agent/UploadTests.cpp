// Uploads, phone-home and campaign requests against a local HTTPS server.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "AgentTestSupport.h"
#include "Mac/Daemon/Utils/MD5.h"
#include "agent/Events.h"
#include "agent/GzipStream.h"
#include "agent/TimeText.h"
#include "platform/core/Paths.h"
#include "platform/core/RaisedRights.h"
#include "support/HostileFiles.h"
#include "support/HttpsTestServer.h"
#include "support/OtherAccount.h"

using namespace vaclient;
using agenttest::AgentFixture;
using nlohmann::json;

namespace {

class UploadTest : public AgentFixture {
  protected:
    void SetUp() override {
        server = std::make_unique<HttpsTestServer>(root.path());
        ASSERT_TRUE(server->ok());
        makeAgent(serverConfig());
        agent->upload().LoadRegistryParameters();
    }
    AgentConfig serverConfig() {
        AgentConfig c = testConfig();
        c.serverBase = server->base();
        c.caBundle = server->caFile();
        return c;
    }
    std::vector<std::string> currentFiles() {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dataDir()))
            if (e.path().extension() == ".current") out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void makeStranded(const std::string& name, const std::string& text, int ageSeconds) {
        const std::string path = agent->filename + name + ".current";
        agenttest::writeAll(path, text);
        age(path, ageSeconds);
    }
    static void age(const std::string& path, int seconds) {
        struct timeval now {};
        ::gettimeofday(&now, nullptr);
        struct timeval times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
        ::utimes(path.c_str(), times);
    }
    static std::string eventLine(const std::string& app, const std::string& upload) {
        return R"({"app":")" + app + R"(","upload":")" + upload + "\"}\n";
    }

    std::unique_ptr<HttpsTestServer> server;
};

TEST_F(UploadTest, TheEventFileArrivesAsGzipWithTheCompactHeaderAndIsThenDeleted) {
    ProcessLine(*agent, R"({"app":"Velmora Presentation","evcat":"c","evname":"n"})", -1);
    agent->queue().checkQueue(1);
    const std::string bytes = eventFileText();
    const std::string oldUpload = agent->upload().uploadid();

    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);

    auto uploads = server->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& u = uploads[0];
    EXPECT_EQ(HttpsTestServer::gunzip(u.events), bytes);
    EXPECT_EQ(u.eventsFilename, "vaclientevents.gz");
    EXPECT_EQ(u.eventsType, "application/octet-stream");
    EXPECT_EQ(u.headerFilename, "vaclientheader.json");
    EXPECT_EQ(u.headerType, "text/json");
    EXPECT_EQ(u.transferEncoding, "chunked");
    json header = json::parse(u.header);
    EXPECT_EQ(u.header, header.dump());  // compact
    EXPECT_EQ(header["uploadid"], oldUpload);
    EXPECT_EQ(header["clientid"], agent->upload().clientid());
    EXPECT_EQ(header["version"], "00000006");
    EXPECT_EQ(header["vabuild"], "195");
    EXPECT_EQ(header["lipid"], "123");
    EXPECT_EQ(header["ostype"], "mac");
    EXPECT_EQ(header["app"], "Velmora Presentation");
    EXPECT_EQ(header["maxlinebuf"], 30);
    EXPECT_TRUE(header.contains("vorn"));
    EXPECT_TRUE(header.contains("cpu"));
    // The digest uses the upload id current when the parameters were added, before the file was
    // taken; lines written from now on belong to a new upload.
    EXPECT_EQ(header["auth"], md5(oldUpload + agent->upload().clientid() + AgentConfig::kDefaultSalt));
    const std::string newUpload = agent->upload().uploadid();
    EXPECT_NE(newUpload, oldUpload);
    EXPECT_EQ(registry()["UploadId"], newUpload);
    EXPECT_NE(::access(agent->filename.c_str(), F_OK), 0);
    EXPECT_TRUE(currentFiles().empty());
    EXPECT_TRUE(epochTime(registry()["LastUpload"].get<std::string>()).has_value());
}

// A umask of 002 on a system of user-private groups leaves the home's folders 0775: the group is the
// user's alone, so the events still go.
TEST_F(UploadTest, EventsGoFromAHomeWhoseFoldersOnlyTheUsersPrivateGroupMayWrite) {
    const std::string folder = dataDir().substr(0, dataDir().size() - 1);
    struct stat st {};
    ASSERT_EQ(::stat(root.path().c_str(), &st), 0);
    if (!platform::raised::groupHoldsUserAlone(st.st_gid))
        GTEST_SKIP() << "the user's group " << st.st_gid << " is not the user's private one";
    // The walk's first folder stands for the home itself.
    const std::string home = platform::hostPath("~");
    for (const std::string& groupWritable : {root.path(), home, home + "/Library"}) {
        SCOPED_TRACE(groupWritable);
        for (auto at = std::filesystem::path(folder).parent_path(); at.string().size() >= root.path().size();
             at = at.parent_path())
            ASSERT_EQ(::chmod(at.c_str(), at == groupWritable ? 0775 : 0755), 0) << at;
        CapturedLog log;
        makeAgent(serverConfig());
        const std::size_t before = server->uploads().size();
        agent->queue().addToQueue(R"({"app":"from a 0775 home"})");
        agent->queue().checkQueue(1);
        EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
        const auto uploads = server->uploads();
        ASSERT_EQ(uploads.size(), before + 1);
        EXPECT_NE(HttpsTestServer::gunzip(uploads.back().events).find(R"("app":"from a 0775 home")"),
                  std::string::npos);
        EXPECT_FALSE(log.has("refusing the data folder"));
    }
}

TEST_F(UploadTest, TheSaltIsASetting) {
    AgentConfig c = serverConfig();
    c.salt = "OtherSaltOfTwentyFiveLtrs";
    makeAgent(c);
    json params = json::object();
    agent->upload().addParameterData(params);
    EXPECT_EQ(params["auth"], md5(agent->upload().uploadid() + agent->upload().clientid() + c.salt));
}

TEST_F(UploadTest, AnErrorStatusOrAFailedTransferKeepsTheEventsForTheNextRun) {
    struct Case {
        int status;
        bool useServer;
    } cases[] = {{500, true}, {404, true}, {302, true}, {0, false}};
    for (const auto& c : cases) {
        for (auto& f : currentFiles()) std::filesystem::remove(f);
        server->setReplies({{c.status, "{}"}});
        if (!c.useServer) {
            AgentConfig bad = serverConfig();
            bad.serverBase = "https://127.0.0.1:1";
            makeAgent(bad);
        }
        agenttest::writeAll(agent->filename, eventLine("A", agent->upload().uploadid()));
        EXPECT_NE(agent->upload().checkAndUpload(true), 0) << c.status;
        auto files = currentFiles();
        ASSERT_EQ(files.size(), 1u) << c.status;
        EXPECT_NE(agenttest::readAll(files[0]).find("\"A\""), std::string::npos);
    }
}

TEST_F(UploadTest, ACertificateThatIsNotTrustedFailsTheTransfer) {
    AgentConfig c = serverConfig();
    c.caBundle = "/nonexistent/bundle.pem";
    makeAgent(c);
    agenttest::writeAll(agent->filename, eventLine("A", "x"));
    int rc = agent->upload().checkAndUpload(true);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(server->uploads().empty());
    EXPECT_EQ(currentFiles().size(), 1u);
}

TEST_F(UploadTest, RepliedLimitsLandInTheRegistry) {
    server->setReplies({{200, R"({"MaxLineBuf":"50","PhoneHomeSeconds":"3600","TimeoutShutdownSeconds":"abc"})"}});
    agenttest::writeAll(agent->filename, eventLine("A", "x"));
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    EXPECT_EQ(registry()["MaxLineBuf"], "50");
    EXPECT_EQ(registry()["PhoneHomeSeconds"], "3600");
    EXPECT_EQ(registry()["TimeoutShutdownSeconds"], "600");
    EXPECT_EQ(agent->upload().limits().maxLineBuf, 50u);
    EXPECT_EQ(agent->upload().limits().phoneHomeSeconds, 3600u);
}

// A reply no larger than the bound is read; one past it fails the transfer, so nothing of it is
// taken and the events stay for the next run.
TEST_F(UploadTest, AReplyPastItsBoundFailsTheTransfer) {
    const std::string limits = R"({"MaxLineBuf":"50"})";
    for (const auto& [size, taken] :
         std::vector<std::pair<std::size_t, bool>>{{(1u << 20) + 1, false}, {1u << 20, true}}) {
        SCOPED_TRACE(size);
        for (auto& f : currentFiles()) std::filesystem::remove(f);
        server->setReplies({{200, limits + std::string(size - limits.size(), ' ')}});
        agenttest::writeAll(agent->filename, eventLine("A", agent->upload().uploadid()));
        EXPECT_EQ(agent->upload().checkAndUpload(true) == 0, taken);
        EXPECT_EQ(registry().value("MaxLineBuf", "") == "50", taken);
        EXPECT_EQ(currentFiles().size(), taken ? 0u : 1u);
    }
}

TEST_F(UploadTest, NothingToSendSendsNothing) {
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    EXPECT_TRUE(server->uploads().empty());
    // An empty event file is deleted.
    agenttest::writeAll(agent->filename, "");
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    EXPECT_NE(::access(agent->filename.c_str(), F_OK), 0);
    EXPECT_TRUE(server->uploads().empty());
}

TEST_F(UploadTest, StrandedFilesFromNinetySecondsOnAreSentWithTheirOwnUploadId) {
    const std::string idOld = "11111111-1111-4111-8111-111111111111";
    const std::string idYoung = "22222222-2222-4222-8222-222222222222";
    makeStranded("1", eventLine("old", idOld), 90);
    makeStranded("2", eventLine("young", idYoung), 60);
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    auto uploads = server->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(HttpsTestServer::gunzip(uploads[0].events), eventLine("old", idOld));
    EXPECT_EQ(json::parse(uploads[0].header)["uploadid"], idOld);
    auto left = currentFiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], agent->filename + "2.current");
}

TEST_F(UploadTest, AllStrandedFilesGoInOneRun) {
    for (int i = 1; i <= 3; ++i) makeStranded(std::to_string(i), eventLine("s" + std::to_string(i), "x"), 200);
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    EXPECT_EQ(server->uploads().size(), 3u);
    EXPECT_TRUE(currentFiles().empty());
}

// A file the server does not take waits for a later run while the files after it go now. Refused in
// three runs that delivered another file, it is given up on: kept aside with a line, never sent again.
// A run in which the server took nothing does not count.
TEST_F(UploadTest, AFileTheServerRefusesHoldsBackNoOtherAndIsGivenUpOnAtTheThirdRun) {
    CapturedLog log;
    makeStranded("1", eventLine("refused", "x"), 200);
    server->setReplies({{500, "{}"}});
    EXPECT_EQ(agent->upload().checkAndUpload(true), 22);
    EXPECT_EQ(currentFiles(), std::vector<std::string>{agent->filename + "1.current"});
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        makeStranded("2", eventLine("taken " + std::to_string(run), "x"), 200);
        for (const auto& f : currentFiles()) age(f, 200);
        const std::size_t before = server->uploads().size();
        server->setReplies({{500, "{}"}, {200, "{}"}});
        if (run == 4) server->setReplies({{200, "{}"}});
        EXPECT_EQ(agent->upload().checkAndUpload(true), run < 4 ? 22 : 0);
        const auto uploads = server->uploads();
        ASSERT_EQ(uploads.size(), before + (run < 4 ? 2 : 1));
        EXPECT_EQ(HttpsTestServer::gunzip(uploads.back().events),
                  eventLine("taken " + std::to_string(run), "x"));
        const auto left = currentFiles();
        if (run < 3) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(agenttest::readAll(left[0]), eventLine("refused", "x"));
        } else {
            EXPECT_TRUE(left.empty());
        }
    }
    const std::string aside = agent->filename + "1~2.current.refused";
    EXPECT_EQ(agenttest::readAll(aside), eventLine("refused", "x"));
    EXPECT_TRUE(log.has("in 3 runs: given up on, kept as " + aside));
}

// Without the server every file would fail alike, each after its own time-out: the run ends at the first.
TEST_F(UploadTest, AServerThatCannotBeReachedEndsTheRunAtTheFirstFile) {
    AgentConfig bad = serverConfig();
    bad.serverBase = "https://127.0.0.1:1";
    makeAgent(bad);
    makeStranded("1", eventLine("first", "x"), 200);
    makeStranded("2", eventLine("second", "x"), 200);
    EXPECT_EQ(agent->upload().checkAndUpload(true), 7);
    struct stat second {};
    ASSERT_EQ(::stat((agent->filename + "2.current").c_str(), &second), 0);
    EXPECT_LT(second.st_mtime, ::time(nullptr) - 100) << "tried";
    EXPECT_EQ(currentFiles().size(), 2u);
}

TEST_F(UploadTest, TheErrorFileIsSentWhenPresentAndDeletedWhenEmpty) {
    agenttest::writeAll(agent->filename + ".send", eventLine("pending", "x"));
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    ASSERT_EQ(server->uploads().size(), 1u);
    EXPECT_EQ(HttpsTestServer::gunzip(server->uploads()[0].events), eventLine("pending", "x"));
    EXPECT_NE(::access((agent->filename + ".send").c_str(), F_OK), 0);
    agenttest::writeAll(agent->filename + ".send", "");
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    EXPECT_NE(::access((agent->filename + ".send").c_str(), F_OK), 0);
    EXPECT_EQ(server->uploads().size(), 1u);
}

// What another account left in the agent's folder while others could write to it (links to the
// user's private files, files of its own), and a file with a second name elsewhere, is kept aside with
// one line: never sent, renamed through or touched. The user's own events still go.
TEST_F(UploadTest, OnlyTheUsersOwnFilesInTheFolderAreSent) {
    const auto nobody = platform::raised::ownerOfUser("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the account nobody to act as another account";
    const std::string folder = dataDir().substr(0, dataDir().size() - 1);
    for (auto at = std::filesystem::path(folder); at.string().size() >= root.path().size();
         at = at.parent_path())
        ASSERT_EQ(::chmod(at.c_str(), at == folder ? 0777 : 0755), 0) << at;
    enum class Plant { TheirLinkToAPrivateFile, TheirFile, ASecondName };
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {
        {"vaevents.json", Plant::TheirLinkToAPrivateFile},
        {"vaevents.json1234.current", Plant::TheirLinkToAPrivateFile},
        {"vaevents.json5678.current", Plant::TheirFile},
        {"vaevents.json.send", Plant::TheirFile},
        {"vaevents.json4321.current", Plant::ASecondName},
    };
    struct timespec privateTimes[std::size(cases)]{};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string at = folder + "/" + cases[i].name;
        const std::string text = eventLine("secret " + std::to_string(i), "x");
        const std::string mine = platform::hostPath("~/private" + std::to_string(i));
        if (cases[i].plant == Plant::TheirFile) {
            ASSERT_EQ(runAsAccount(*nobody,
                                   [&] {
                                       const int fd =
                                           ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                                       const bool written =
                                           fd >= 0 &&
                                           ::write(fd, text.data(), text.size()) == ssize_t(text.size());
                                       if (fd >= 0) ::close(fd);
                                       return std::to_string(written);
                                   }),
                      "1");
            age(at, 200);
            continue;
        }
        agenttest::writeAll(mine, text);
        ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
        age(mine, 200);
        struct stat st {};
        ASSERT_EQ(::stat(mine.c_str(), &st), 0);
        privateTimes[i] = st.st_mtim;
        if (cases[i].plant == Plant::ASecondName) {
            ASSERT_EQ(::link(mine.c_str(), at.c_str()), 0);
        } else {
            ASSERT_EQ(
                runAsAccount(*nobody, [&] { return std::to_string(::symlink(mine.c_str(), at.c_str())); }),
                "0");
        }
    }
    makeStranded("1", eventLine("mine, stranded", "x"), 200);

    CapturedLog log;
    agent->queue().addToQueue(R"({"app":"mine"})");
    agent->queue().checkQueue(1);
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);

    std::vector<std::string> sent;
    for (const auto& u : server->uploads()) sent.push_back(HttpsTestServer::gunzip(u.events));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(R"("app":"mine")"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1], eventLine("mine, stranded", "x"));
    const auto lines = log.lines();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string at = folder + "/" + cases[i].name;
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [&](const std::string& l) { return l.find("refusing to open " + at + ":") != l.npos; }),
                  1);
        EXPECT_TRUE(log.has("refusing to open " + at + ":", "; kept as " + at + ".corrupt"));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(at + ".corrupt")));
        if (cases[i].plant == Plant::TheirFile) continue;
        const std::string mine = platform::hostPath("~/private" + std::to_string(i));
        EXPECT_EQ(agenttest::readAll(mine), eventLine("secret " + std::to_string(i), "x"));
        struct stat st {};
        ASSERT_EQ(::stat(mine.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, privateTimes[i].tv_sec) << "touched through";
    }
}

// Neither the event file nor the error file ever takes a name an upload file has already: that
// file's events would be lost.
TEST_F(UploadTest, TheEventOrErrorFileIsNotRenamedOverAnUploadFile) {
    agent->upload().setNameDrawForTesting([] { return 7; });
    const std::string taken = agent->filename + "7.current";
    for (const std::string& pending : {agent->filename, agent->filename + ".send"}) {
        SCOPED_TRACE(pending);
        agenttest::writeAll(taken, eventLine("young upload", "x"));
        agenttest::writeAll(pending, eventLine("pending", "x"));
        EXPECT_EQ(agent->upload().checkAndUpload(true), 57);
        EXPECT_EQ(agenttest::readAll(taken), eventLine("young upload", "x"));
        EXPECT_EQ(agenttest::readAll(pending), eventLine("pending", "x"));
        EXPECT_TRUE(server->uploads().empty());
        std::filesystem::remove(pending);
    }
}

// A file sent is removed only while its name still holds it: events another run of the agent put
// under that name meanwhile stay.
TEST_F(UploadTest, WhatTookTheNameOfAFileBeingSentStays) {
    makeStranded("1", eventLine("sent", "x"), 200);
    const std::string name = agent->filename + "1.current";
    server->whileNextUploadWaits([&] {
        std::filesystem::remove(name);
        agenttest::writeAll(name, eventLine("not sent yet", "x"));
    });
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    ASSERT_EQ(server->uploads().size(), 1u);
    EXPECT_EQ(agenttest::readAll(name), eventLine("not sent yet", "x"));
}

// Lines a writer puts in a file after it was read for sending stay for the next send: appended, or
// written anew after the writer truncated the file (past the bytes sent or short of them).
TEST_F(UploadTest, LinesWrittenWhileAFileIsSentStay) {
    const struct {
        const char* name;
        bool truncate;
        std::string line;
    } cases[] = {
        {"appended", false, eventLine("appended", "x")},
        {"written anew, longer", true, eventLine("written anew", "x")},
        {"written anew, shorter", true, eventLine("n", "x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : currentFiles()) std::filesystem::remove(f);
        makeStranded("1", eventLine("sent", "x"), 200);
        const std::string name = agent->filename + "1.current";
        const std::size_t before = server->uploads().size();
        server->whileNextUploadWaits([&] {
            const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (c.truncate) {
                EXPECT_EQ(::ftruncate(fd, 0), 0);
            }
            EXPECT_EQ(::write(fd, c.line.data(), c.line.size()), ssize_t(c.line.size()));
            ::close(fd);
        });
        EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
        ASSERT_EQ(server->uploads().size(), before + 1);
        EXPECT_EQ(HttpsTestServer::gunzip(server->uploads().back().events), eventLine("sent", "x"));
        const auto left = currentFiles();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(agenttest::readAll(left[0]), c.line);
    }
}

// The file that takes lines written during a send is a new one, never a young upload file that
// already has the name drawn for it.
TEST_F(UploadTest, LinesWrittenDuringASendNeverGoIntoAnUploadFileThatHasTheDrawnName) {
    int draws = 0;
    agent->upload().setNameDrawForTesting([&draws] { return draws++ == 0 ? 7 : 8; });
    makeStranded("1", eventLine("sent", "x"), 200);
    makeStranded("7", eventLine("young upload", "x"), 0);
    const std::string name = agent->filename + "1.current";
    server->whileNextUploadWaits([&] {
        const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string line = eventLine("appended", "x");
        EXPECT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
        ::close(fd);
    });
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    EXPECT_EQ(agenttest::readAll(agent->filename + "7.current"), eventLine("young upload", "x"));
    EXPECT_EQ(agenttest::readAll(agent->filename + "8.current"), eventLine("appended", "x"));
}

// A refused file's run goes into its name only while the name still holds it: what took the name
// meanwhile (another run's upload file) is left as it is.
TEST_F(UploadTest, WhatTookARefusedFilesNameIsNotCounted) {
    makeStranded("1", eventLine("refused", "x"), 200);
    makeStranded("2", eventLine("taken", "x"), 200);
    server->setReplies({{500, "{}"}, {200, "{}"}});
    const std::string name = agent->filename + "1.current";
    server->whileNextUploadWaits([&] {
        std::filesystem::remove(name);
        agenttest::writeAll(name, eventLine("new", "x"));
    });
    EXPECT_EQ(agent->upload().checkAndUpload(true), 22);
    EXPECT_EQ(agenttest::readAll(name), eventLine("new", "x"));
    EXPECT_FALSE(std::filesystem::exists(agent->filename + "1~1.current"));
}

// A count is read from a name only as the agent writes it, and a name too long to take its count or
// mark gives way to a short one: such a file is counted, and given up on, as any other.
TEST_F(UploadTest, ARefusedFileIsCountedWhateverItsName) {
    agent->upload().setNameDrawForTesting([] { return 42; });
    const std::size_t longest = 255 - std::string("vaevents.json.current").size();
    const struct {
        std::string between;  // the name between the event file's and ".current"
        std::string becomes;
    } cases[] = {
        {std::string(longest, 'x'), "42~1.current"},
        {"7~99", "7~99~1.current"},
        {"7~9", "7~9~1.current"},
        {std::string(longest - 2, 'y') + "~2", "42.current.refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.becomes);
        std::vector<std::filesystem::path> earlier;
        for (const auto& e : std::filesystem::directory_iterator(dataDir()))
            if (e.path().filename().string().rfind("vaevents.json", 0) == 0) earlier.push_back(e.path());
        for (const auto& f : earlier) std::filesystem::remove(f);
        makeStranded("2", eventLine("taken", "x"), 200);
        makeStranded(c.between, eventLine("refused", "x"), 200);
        server->setReplies({{200, "{}"}, {500, "{}"}});
        EXPECT_EQ(agent->upload().checkAndUpload(true), 22);
        EXPECT_FALSE(std::filesystem::exists(agent->filename + c.between + ".current"));
        EXPECT_EQ(agenttest::readAll(agent->filename + c.becomes), eventLine("refused", "x"));
    }
}

// A server that takes the request and never answers would cost a whole time-out per file: a run in
// which it has taken nothing ends at the first.
TEST_F(UploadTest, ARunInWhichTheServerTookNothingEndsAtItsFirstTimeOut) {
    AgentConfig c = serverConfig();
    c.transferLimit = std::chrono::milliseconds(100);
    makeAgent(c);
    for (const char* n : {"1", "2", "3"}) makeStranded(n, eventLine(n, "x"), 200);
    server->holdUploads();
    EXPECT_EQ(agent->upload().checkAndUpload(true), 28);
    server->releaseUploads();
    EXPECT_LE(server->heldUploads(), 1);
    EXPECT_EQ(currentFiles().size(), 3u);
    for (const char* n : {"2", "3"}) {
        struct stat st {};
        ASSERT_EQ(::stat((agent->filename + n + ".current").c_str(), &st), 0);
        EXPECT_LT(st.st_mtime, ::time(nullptr) - 100) << n << " was tried";
    }
}

TEST_F(UploadTest, AFileLargerThanTheSendBufferArrivesComplete) {
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 3u << 20)
        text += R"({"app":"A","n":")" + std::to_string(rng()) + std::to_string(rng()) + "\"}\n";
    agenttest::writeAll(agent->filename, text);
    EXPECT_EQ(agent->upload().checkAndUpload(true), 0);
    ASSERT_EQ(server->uploads().size(), 1u);
    EXPECT_EQ(HttpsTestServer::gunzip(server->uploads()[0].events), text);
}

TEST_F(UploadTest, WithUploadsDisabledEveryRunLeavesOneMoreUploadFile) {
    agent->noUpload = true;
    for (int run = 1; run <= 3; ++run) {
        agenttest::writeAll(agent->filename, eventLine("A", "x"));
        EXPECT_EQ(agent->upload().checkAndUpload(true), 42);
        EXPECT_EQ(currentFiles().size(), static_cast<std::size_t>(run));
    }
    EXPECT_TRUE(server->uploads().empty());
}

TEST_F(UploadTest, PhoneHomeQueryIsPercentEncodedInNameOrderWithoutEmptyValues) {
    agent->setSaveapp("Velmora Presentation");
    json r = agent->upload().PhoneHome(false, "");
    EXPECT_EQ(r, (json{{"error", 0}}));
    auto gets = server->gets();
    ASSERT_EQ(gets.size(), 1u);
    const std::string& q = gets[0];
    ASSERT_EQ(q.rfind("/phonehome?app=Velmora%20Presentation&auth=", 0), 0u) << q;
    EXPECT_EQ(q.find("tags="), std::string::npos);
    for (const char* key : {"&clientid=", "&lipid=123", "&maxlastuploadseconds=", "&maxlinebuf=30", "&ostype=mac",
                            "&phonehomeseconds=43200", "&vabuild=195", "&version=00000006"})
        EXPECT_NE(q.find(key), std::string::npos) << key;
    EXPECT_LT(q.find("&clientid="), q.find("&lipid="));
    EXPECT_LT(q.find("&phonehomeseconds="), q.find("&version="));
}

TEST_F(UploadTest, CampaignLinesAppendTheirPairsAndPrintTheCampaignMember) {
    server->setReplies({{200, R"({"campaign":{"id":7,"text":"hi"},"MaxLineBuf":"40"})"}});
    EXPECT_EQ(ProcessLine(*agent, ".CAMPAIGN a=1 b=x y", -1), Continue);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0], "{\"id\":7,\"text\":\"hi\"}\n");
    EXPECT_EQ(agent->upload().limits().maxLineBuf, 40u);
    auto gets = server->gets();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].rfind("/campaign?", 0), 0u);
    EXPECT_EQ(gets[0].substr(gets[0].size() - 10), "&a=1&b=x&y") << gets[0];
}

TEST_F(UploadTest, CampaignWithoutExtraTextAndItsAnswers) {
    // Nested beyond what the agent parses: no campaign, and its limits are not taken.
    const std::string deep =
        R"({"MaxLineBuf":"77","campaign":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    struct Case {
        const char* line;
        const char* body;  // null: the nested document above
        const char* printed;
    } cases[] = {
        {".CAMPAIGN", R"({"campaign":"c1"})", "\"c1\"\n"},
        {".CAMPAIGNX", R"({"other":1})", "null\n"},
        {".CAMPAIGN ", "not json", "null\n"},
        {".CAMPAIGN", nullptr, "null\n"},
    };
    for (const auto& c : cases) {
        output.clear();
        server->setReplies({{200, c.body ? std::string(c.body) : deep}});
        ProcessLine(*agent, c.line, -1);
        ASSERT_EQ(output.size(), 1u);
        EXPECT_EQ(output[0], c.printed) << c.line;
    }
    EXPECT_NE(agent->upload().limits().maxLineBuf, 77u);
    for (auto& g : server->gets()) EXPECT_EQ(g.find("&&"), std::string::npos) << g;
    // No server: the transfer's error code.
    AgentConfig bad = serverConfig();
    bad.serverBase = "https://127.0.0.1:1";
    makeAgent(bad);
    output.clear();
    ProcessLine(*agent, ".CAMPAIGN", -1);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0], "{\"error\":7}\n");
}

TEST(GzipStream, SmallOutputBuffersKeepPendingInputAndTheStreamIsExact) {
    TempRoot root;
    const std::string path = root.path() + "/in";
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    agenttest::writeAll(path, text);
    for (std::size_t cap : {7u, 100u, 65536u}) {
        GzipStream s(::open(path.c_str(), O_RDONLY));
        std::string out;
        std::vector<char> buf(cap);
        for (;;) {
            std::size_t n = s.read(buf.data(), cap);
            ASSERT_NE(n, GzipStream::kFailed);
            if (n == 0) break;
            out.append(buf.data(), n);
        }
        EXPECT_TRUE(s.finished());
        EXPECT_EQ(HttpsTestServer::gunzip(out), text) << cap;
    }
    GzipStream bad(-1);
    char c[16];
    EXPECT_EQ(bad.read(c, sizeof c), GzipStream::kFailed);
}

}  // namespace
