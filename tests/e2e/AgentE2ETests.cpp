// The analytics agent as a program: command line, standard input, files and the HTTPS server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Process.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/GccCopyReports.h"
#include "support/HostileFiles.h"
#include "support/HttpsTestServer.h"
#include "support/TempRoot.h"

using nlohmann::json;

namespace {

std::string readAll(const std::string& path) { return readFileText(path); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// One run of the real program: arguments, environment, what it is given on standard input.
class AgentProcess {
  public:
    AgentProcess(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env)
        : process_(build_paths::program("vaclient"), args) {
        auto environment = platform::Process::currentEnvironment();
        for (auto& [k, v] : env) environment[k] = v;
        process_.setEnvironment(environment);
        process_.setStandardInput(platform::Process::Stream::Pipe);
        process_.setStandardOutput(platform::Process::Stream::Pipe);
        process_.setStandardError(platform::Process::Stream::Null);
        EXPECT_TRUE(process_.launch()) << process_.error();
        reader_ = std::thread([this] { process_.readToEnd(&output_); });
    }
    ~AgentProcess() {
        if (process_.isRunning()) process_.terminate(9);
        process_.closeStandardInput();
        if (reader_.joinable()) reader_.join();
    }
    void write(const std::string& text) { process_.writeToStandardInput(text); }
    void closeInput() { process_.closeStandardInput(); }
    bool signal(int number) { return process_.terminate(number); }
    // Exit status; -1 when it did not end within the guard time.
    int wait(std::chrono::seconds guard = std::chrono::seconds(60)) {
        auto end = process_.waitFor(guard);
        if (!end) {
            process_.terminate(9);
            process_.waitUntilExit();
            return -1;
        }
        if (reader_.joinable()) reader_.join();
        return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
    }
    const std::string& output() const { return output_; }

  private:
    platform::Process process_;
    std::thread reader_;
    std::string output_;
};

class AgentE2E : public ::testing::Test {
  protected:
    std::string dataDir() const { return root.path() + "/Users/user/Library/Application Support/Velmora/vaclient/"; }
    std::string eventFile() const { return dataDir() + "vaevents.json"; }
    std::string registryFile() const { return dataDir() + "registry.json"; }
    json registry() const { return json::parse(readAll(registryFile()), nullptr, false); }
    std::vector<std::pair<std::string, std::string>> env() const {
        std::vector<std::pair<std::string, std::string>> e{{"VELMORA_ROOT", root.path()},
                                                           {"VACLIENT_TIME_SCALE", "0.001"}};
        if (server) {
            e.emplace_back("VACLIENT_SERVER", server->base());
            e.emplace_back("VACLIENT_CA_BUNDLE", server->caFile());
        } else {
            e.emplace_back("VACLIENT_SERVER", "https://127.0.0.1:1");
        }
        return e;
    }
    int run(const std::vector<std::string>& args, const std::string& input, std::string* output = nullptr) {
        AgentProcess p(args, env());
        p.write(input);
        p.closeInput();
        int status = p.wait();
        if (output) *output = p.output();
        return status;
    }
    void startServer() {
        server = std::make_unique<HttpsTestServer>(root.path());
        ASSERT_TRUE(server->ok());
    }
    void seedRegistry(const json& values) {
        std::filesystem::create_directories(dataDir());
        std::ofstream(registryFile()) << values.dump() << "\n";
    }
    std::vector<std::string> currentFiles() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dataDir()))
            if (e.path().extension() == ".current") out.push_back(e.path().string());
        return out;
    }
VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
    static std::string event(const std::string& app, const std::string& name) {
        return R"({"app":")" + app + R"(","build":"7","evcat":"ui","evdata":"","evdata2":"","evextra":"","evgroup":"",)"
               R"("evname":")" + name + R"(","evstatus":"","major":"2","minor":"1"})" "\n";
    }
VELMORA_GCC_COPY_REPORTS_ON
    std::vector<json> appEvents() const {
        std::vector<json> out;
        for (auto& l : lines(readAll(eventFile()))) {
            json e = json::parse(l, nullptr, false);
            if (e.is_object() && e.value("app", "") != "vaclient") out.push_back(e);
        }
        return out;
    }

    TempRoot root;
    std::unique_ptr<HttpsTestServer> server;
};

TEST_F(AgentE2E, VersionPrintsFourLinesAndCreatesTheDataFolderAndRegistry) {
    std::string out;
    EXPECT_EQ(run({"--version"}, "", &out), 0);
    auto ls = lines(out);
    ASSERT_EQ(ls.size(), 4u) << out;
    EXPECT_EQ(ls[0], "schema: 00000006");
    EXPECT_EQ(ls[1].rfind("curl version: libcurl/", 0), 0u);
    EXPECT_EQ(ls[2], "build: 195");
    json r = registry();
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(ls[3], "clientId: " + r["ClientId"].get<std::string>());
    EXPECT_EQ(r["ClientId"].get<std::string>().size(), 36u);
    EXPECT_TRUE(r.contains("UploadId"));
    EXPECT_TRUE(std::filesystem::is_directory(dataDir()));
}

TEST_F(AgentE2E, HeaderPrintsTheOperatingSystemDocument) {
    std::string out;
    EXPECT_EQ(run({"--header"}, "", &out), 0);
    json doc = json::parse(out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << out;
    EXPECT_EQ(doc["ostype"], "mac");
    EXPECT_EQ(out.substr(0, 6), "{\n    ");
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(AgentE2E, TwoEventsAndEofGiveTwoEnrichedLines) {
    EXPECT_EQ(run({}, event("Velmora Presentation", "one") + event("Velmora Presentation", "two") + ".EOF\n"), 0);
    const std::string clientId = registry()["ClientId"];
    std::vector<std::string> mine;
    for (auto& l : lines(readAll(eventFile())))
        if (l.find("Velmora Presentation") != std::string::npos) mine.push_back(l);
    ASSERT_EQ(mine.size(), 2u);
    for (auto& l : mine) {
        json e = json::parse(l);
        json withoutUpload = e;
        withoutUpload.erase("upload");
        EXPECT_EQ(l.substr(0, l.size() - 49) + "}", withoutUpload.dump());  // compact, in name order
        std::vector<std::string> keys;
        for (auto& [k, v] : e.items()) keys.push_back(k);
        const std::vector<std::string> expected = {"app", "build", "client", "evcat", "evdata", "evdata2", "evextra",
                                                   "evgroup", "evname", "evstatus", "extra", "major", "minor",
                                                   "timestamp", "upload", "user"};
        EXPECT_EQ(keys, expected);
        // "upload" stands last in the line although its name sorts before "user".
        EXPECT_EQ(l.substr(l.size() - 48, 10), "\"upload\":\"");
        EXPECT_LT(l.find("\"user\":"), l.find("\"upload\":"));
        EXPECT_EQ(e["client"], clientId);
        EXPECT_EQ(e["upload"], registry()["UploadId"]);
        EXPECT_EQ(e["user"].get<std::string>().size(), 24u);
        EXPECT_EQ(e["extra"], "null");
    }
    EXPECT_NE(mine[0].find("\"evname\":\"one\""), std::string::npos);
}

TEST_F(AgentE2E, OffUploadsTheEventFileOverHttps) {
    startServer();
    std::string before;
    EXPECT_EQ(run({}, event("Velmora Presentation", "stored") + ".EOF\n"), 0);
    before = readAll(eventFile());
    server->setReplies({{200, R"({"MaxLineBuf":"44","PhoneHomeSeconds":"7000"})"}});
    EXPECT_EQ(run({}, event("Velmora Presentation", "last") + ".OFF\n"), 0);
    auto uploads = server->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string sent = HttpsTestServer::gunzip(uploads[0].events);
    EXPECT_EQ(sent.substr(0, before.size()), before);
    EXPECT_NE(sent.find("\"evname\":\"last\""), std::string::npos);
    json header = json::parse(uploads[0].header);
    EXPECT_EQ(uploads[0].header, header.dump());
    EXPECT_EQ(header["app"], "Velmora Presentation");
    EXPECT_EQ(header["clientid"], registry()["ClientId"]);
    EXPECT_EQ(uploads[0].transferEncoding, "chunked");
    // The sent file is gone and the reply's limits are in the registry.
    EXPECT_FALSE(std::filesystem::exists(eventFile()));
    EXPECT_TRUE(currentFiles().empty());
    EXPECT_EQ(registry()["MaxLineBuf"], "44");
    EXPECT_EQ(registry()["PhoneHomeSeconds"], "7000");
}

TEST_F(AgentE2E, AServerErrorLeavesTheEventsForTheNextRun) {
    startServer();
    server->setReplies({{500, "{}"}});
    EXPECT_EQ(run({}, event("A", "kept") + ".OFF\n"), 0);
    ASSERT_EQ(server->uploads().size(), 1u);
    auto left = currentFiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(readAll(left[0]).find("\"evname\":\"kept\""), std::string::npos);
    // The next run sends it once it is old enough to count as stranded.
    std::filesystem::last_write_time(left[0], std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    server->setReplies({{200, "{}"}});
    EXPECT_EQ(run({}, ".OFF\n"), 0);
    auto uploads = server->uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_NE(HttpsTestServer::gunzip(uploads[1].events).find("\"evname\":\"kept\""), std::string::npos);
    EXPECT_TRUE(currentFiles().empty());
}

TEST_F(AgentE2E, CampaignPrintsTheServersCampaignMember) {
    startServer();
    server->setReplies({{200, R"({"campaign":{"offer":"x y"}})"}});
    std::string out;
    EXPECT_EQ(run({}, ".CAMPAIGN k=v\n.EOF\n", &out), 0);
    EXPECT_EQ(out, "{\"offer\":\"x y\"}\n");
    ASSERT_EQ(server->gets().size(), 1u);
    EXPECT_NE(server->gets()[0].find("&k=v"), std::string::npos);
}

TEST_F(AgentE2E, IdleShutdownExitsWithOneAfterWritingTheQueue) {
    seedRegistry({{"TimeoutShutdownSeconds", "20"}});
    AgentProcess p({"--set", "idleshutdown"}, env());
    p.write(event("A", "before idle"));
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(appEvents().size(), 1u);
}

TEST_F(AgentE2E, WithoutIdleShutdownTheAgentWaitsForInput) {
    seedRegistry({{"TimeoutShutdownSeconds", "20"}});
    AgentProcess p({}, env());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // many scaled 20 s waits
    p.write(".EOF\n");
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(AgentE2E, TwoAgentsWritingAtOnceLoseNoLine) {
    EXPECT_EQ(run({"--version"}, ""), 0);  // one registry for both
    const int perAgent = 400;
    std::string a, b;
    for (int i = 0; i < perAgent; ++i) {
        a += event("first", std::to_string(i));
        b += event("second", std::to_string(i));
    }
    AgentProcess p1({}, env()), p2({}, env());
    std::thread w1([&] {
        p1.write(a + ".EOF\n");
        p1.closeInput();
    });
    std::thread w2([&] {
        p2.write(b + ".EOF\n");
        p2.closeInput();
    });
    w1.join();
    w2.join();
    EXPECT_EQ(p1.wait(), 0);
    EXPECT_EQ(p2.wait(), 0);
    int first = 0, second = 0;
    for (auto& l : lines(readAll(eventFile()))) {
        json e = json::parse(l, nullptr, false);
        ASSERT_TRUE(e.is_object()) << l;
        if (e["app"] == "first") ++first;
        if (e["app"] == "second") ++second;
    }
    EXPECT_EQ(first, perAgent);
    EXPECT_EQ(second, perAgent);
    EXPECT_TRUE(registry().is_object());
}

TEST_F(AgentE2E, BadInputNeverStopsTheAgentNorLosesStoredEvents) {
    EXPECT_EQ(run({}, event("A", "stored") + ".EOF\n"), 0);
    const std::string stored = readAll(eventFile());
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 131) % 256);
    std::string input = "{not json\n" "{\"evcat\":\"no app\"}\n" + garbage + "\n" + std::string(9u << 20, 'x') +
                        "\n" + "\x01\x02{}{}\n" + event("A", "after");
    EXPECT_EQ(run({}, input + ".EOF\n"), 0);
    const std::string now = readAll(eventFile());
    EXPECT_EQ(now.substr(0, stored.size()), stored);
    auto events = appEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["evname"], "after");
}

TEST_F(AgentE2E, DeeplyNestedLinesAndRepliesAreSkippedWithoutLosingEvents) {
    startServer();
    // Deeper than any stack holds one frame per level.
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    server->setReplies({{200, R"({"campaign":)" + deep + "}"}});
    std::string out;
    const std::string input = event("A", "before") + R"({"app":"A","extra":)" + deep + "}\n" + ".CAMPAIGN\n" +
                              event("A", "after") + ".EOF\n";
    EXPECT_EQ(run({}, input, &out), 0);
    EXPECT_EQ(out, "null\n");
    auto events = appEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["evname"], "before");
    EXPECT_EQ(events[1]["evname"], "after");
}

TEST_F(AgentE2E, CorruptRegistryAndEventFilesAreSurvived) {
    std::filesystem::create_directories(dataDir());
    std::ofstream(registryFile()) << "\x7f garbage {{{";
    const std::string junk = "\x00\x01 not an event line\n";
    std::ofstream(eventFile(), std::ios::binary) << junk;
    EXPECT_EQ(run({}, event("A", "one") + ".EOF\n"), 0);
    EXPECT_EQ(readAll(eventFile()).substr(0, junk.size()), junk);
    EXPECT_EQ(appEvents().size(), 1u);
    EXPECT_TRUE(registry().is_object());
    bool reported = false;
    for (auto& l : lines(readAll(eventFile())))
        reported |= l.find(R"("evcat":"registry","evname":"parsefail")") != std::string::npos;
    EXPECT_TRUE(reported);
}

// The folder every user may write holds the legacy registry; its own folder is the user's. What is
// no plain file there is refused: the agent neither copies without end nor waits on a pipe, and ends
// with its input.
TEST_F(AgentE2E, PipesAndDevicesInPlaceOfItsFilesNeitherHoldNorFloodTheAgent) {
    const std::string legacy = root.path() + "/Users/Shared/.vornshrd/registry.json";
    struct Case {
        const char* name;
        std::string path;
        HostileFile kind;
    } cases[] = {
        {"the legacy registry a link to /dev/zero", legacy, HostileFile::LinkToDevZero},
        {"the legacy registry a named pipe", legacy, HostileFile::NamedPipe},
        {"its registry a named pipe", registryFile(), HostileFile::NamedPipe},
        {"its registry a link to /dev/zero", registryFile(), HostileFile::LinkToDevZero},
        {"its event file a named pipe", eventFile(), HostileFile::NamedPipe},
        {"its event file a link to /dev/zero", eventFile(), HostileFile::LinkToDevZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.path() + "/Users");
        ASSERT_TRUE(placeHostileFile(c.path, c.kind, 0));
        EXPECT_EQ(run({}, event("A", "one") + ".EOF\n"), 0);
        if (c.path == legacy) {
            // A fresh registry of its own instead.
            EXPECT_EQ(registry()["ClientId"].get<std::string>().size(), 36u);
            EXPECT_EQ(appEvents().size(), 1u);
        }
    }
}

TEST_F(AgentE2E, AnInputFileReplacesStandardInput) {
    const std::string file = root.path() + "/input.txt";
    std::ofstream(file) << event("fromfile", "x") << "{\"app\":\"last line without line feed\"}";
    EXPECT_EQ(run({file}, ""), 0);
    auto events = appEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["app"], "last line without line feed");
}

// SIGTERM and Ctrl-C end the agent as the end of its input does: it exits with 0 and keeps the
// events it has read.
TEST_F(AgentE2E, ATerminationSignalKeepsTheEventsReadSoFar) {
    const std::string log = root.path() + "/debug.log";
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        std::filesystem::remove(log);
        std::filesystem::remove(eventFile());
        AgentProcess p({"--debugout", log, "--noupload"}, env());
        p.write(event("A", "before the signal"));
        // The line is read once the debug log says so; then the agent waits for the next one.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readAll(log).find("got a line") == std::string::npos &&
               std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(p.signal(number));
        EXPECT_EQ(p.wait(), 0);
        ASSERT_EQ(appEvents().size(), 1u);
        EXPECT_EQ(appEvents()[0]["evname"], "before the signal");
    }
}

// An input file never waits, so the signal is looked at between lines: one arriving while the agent
// reads 4 MiB of lines it cannot use ends the run there, not at the file's end.
TEST_F(AgentE2E, ATerminationSignalEndsTheReadingOfAnInputFile) {
    const std::string log = root.path() + "/debug.log";
    const std::string file = root.path() + "/bad-lines";
    {
        std::ofstream out(file, std::ios::binary);
        out << event("A", "first");
        for (int i = 0; i < (2 << 20); ++i) out << "\r\n";
    }
    AgentProcess p({"--debugout", log, "--noupload", file}, env());
    // The first line read, the agent goes through the bad ones.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readAll(log).find("got a line (1)") == std::string::npos && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(p.signal(SIGTERM));
    EXPECT_EQ(p.wait(), 0);
    const std::string told = readAll(log);
    EXPECT_NE(told.find("termination signal"), std::string::npos);
    EXPECT_EQ(told.find("input pipe eof"), std::string::npos) << "read to the end";
    ASSERT_EQ(appEvents().size(), 1u);
    EXPECT_EQ(appEvents()[0]["evname"], "first");
}

TEST_F(AgentE2E, DebugLogStartsWithItsBanner) {
    const std::string log = root.path() + "/debug.log";
    EXPECT_EQ(run({"--debugout", log, "--noupload"}, ".EOF\n"), 0);
    auto ls = lines(readAll(log));
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0].substr(27), "STARTUP DEBUG LOG");
    EXPECT_NE(readAll(log).find("got eof"), std::string::npos);
}

}  // namespace
