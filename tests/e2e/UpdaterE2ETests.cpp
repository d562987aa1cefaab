// The updater tool as a program: its command line as the main application writes it, a loopback
// update server, and its notifications observed over the session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Mac/VornMgrUpdater/CommandLineParser.h"
#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/Process.h"
#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "support/FileText.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"
#include "support/BuildPaths.h"

namespace fs = std::filesystem;
using platform::NotificationValue;
using Type = platform::NotificationValue::Type;

namespace {

constexpr const char* kResults = "com.velmora.presenter.updater_notification";

class UpdaterE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::RunLoop::main()->resetForTesting();
        center = std::make_unique<platform::DistributedNotificationCenter>(bus.address());
        center->addObserver(
            this, [this](const platform::DistributedNotification& n) { received.push_back(n.userInfo); }, kResults);
        session.SetParameter("brand", "Velmora");
        session.SetParameter("bu", "Larkspire");
        session.SetParameter("appName", "Vorn Presenter");
        session.SetParameter("appVersion", "2.0");
        session.SetParameter("prodName", "Pkg");
        session.SetParameter("prodVersion", "3.4");
        session.SetParameter("prodExt", "zip");
        session.SetParameter("osFlag", "10.14");
        session.SetParameter("osBit", "64");
        session.SetParameter("messageId", "7");
        session.SetParameter("contextId", "4294967295");
        session.SetParameter("copyDirectory", root.path() + "/Updates");
        // The test's own settings: the caller never passes a server host or a key, the test does.
        session.SetParameter("serverHost", "127.0.0.1");
        session.SetParameter("publicKey", signer.publicKey());
    }
    void TearDown() override {
        center->removeObserver(this);
        center.reset();
        platform::RunLoop::main()->resetForTesting();
    }

    demalu::RequestInfo requestInfo() const {
        demalu::RequestInfo info;
        const auto args = demalu::splitArgumentText(session.GetCommandLineArguments());
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        updater::option::CommandLineStream stream(static_cast<int>(argv.size()), argv.data());
        updater::option::deserialize(stream, info, updater::CommandLineParser());
        return info;
    }
    std::string remote(const std::string& suffix) const {
        demalu::DemaluRequest r(requestInfo());
        return "/" + r.createDownloadLocation() + suffix + r.createQueryStringParameters();
    }
    void publish(const std::string& package, const std::string& manifest = {},
                 std::optional<LoopbackHttpServer::Response> packageResponse = std::nullopt) {
        std::map<std::string, LoopbackHttpServer::Response> routes = {
            {remote(""), packageResponse ? *packageResponse : LoopbackHttpServer::ok(package)},
            {remote(".sig"), LoopbackHttpServer::ok(signer.signatureTextOf(package))}};
        if (!manifest.empty()) {
            routes[remote(".manifest")] = LoopbackHttpServer::ok(manifest);
            routes[remote(".manifest.sig")] = LoopbackHttpServer::ok(signer.signatureTextOf(manifest));
        }
        server.setRoutes(routes);
    }
    std::string installerZip(int code) {
        const std::string folder = root.path() + "/installer";
        fs::create_directories(folder);
        std::ofstream(folder + "/install.sh") << "#!/bin/sh\necho \"$@\" > \"" << argsFile() << "\"\nexit " << code << "\n";
        ::chmod((folder + "/install.sh").c_str(), 0755);
        platform::Process zip("/bin/sh", {"-c", "cd \"" + folder + "\" && zip -qry ../installer.zip ."});
        zip.launch();
        zip.waitUntilExit();
        return readFileText(root.path() + "/installer.zip");
    }
    std::string argsFile() const { return root.path() + "/installer-args"; }

    // Runs the tool with the session's command line; its exit status. `during` runs on the main
    // loop after every delivered notification while the tool runs.
    int runTool(std::function<void(const platform::UserInfo&)> during = nullptr) {
        platform::Process tool(build_paths::program("vorn-presentation-updater"), demalu::splitArgumentText(session.GetCommandLineArguments()));
        auto env = platform::Process::currentEnvironment();
        env["VORN_UPDATER_PORT"] = std::to_string(server.port());
        env["VORN_UPDATER_PROBE"] = "127.0.0.1:" + std::to_string(server.port());
        env["VORN_UPDATER_VOLUMES"] = root.path() + "/Volumes";
        env["VORN_UPDATER_TIME_SCALE"] = "0";
        env["TMPDIR"] = root.path();
        env["VELMORA_ROOT"] = root.path();
        tool.setEnvironment(env);
        tool.setStandardError(platform::Process::Stream::Pipe);
        EXPECT_TRUE(tool.launch()) << tool.error();
        std::thread reader([&] { tool.readToEnd(nullptr, &log); });
        std::size_t seen = 0;
        platform::RunLoop::main()->runUntil(
            [&] {
                for (; during && seen < received.size(); ++seen) during(received[seen]);
                return !tool.isRunning();
            },
            std::chrono::seconds(60));
        const auto end = tool.waitUntilExit();
        reader.join();
        return end.reason == platform::ProcessTermination::Reason::Exit ? end.status : -1;
    }
    // Waits until the notification that ends the operation has arrived.
    void awaitFinal(int code) {
        platform::RunLoop::main()->runUntil(
            [&] { return !received.empty() && received.back().at("ipc_result").integerValue() == code; },
            std::chrono::seconds(10));
    }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& i : received) {
            const int code = static_cast<int>(i.at("ipc_result").integerValue());
            if (code == 5 && i.at("percent_progress").integerValue() > 0) continue;  // progress steps
            out.push_back(code);
        }
        return out;
    }

    PrivateSessionBus bus;
    TempRoot root;
    LoopbackHttpServer server;
    PackageSigner& signer = sharedTestSigner();
    std::unique_ptr<platform::DistributedNotificationCenter> center;
    Velmora::VDeviceMgr::VUpdater::VDemaluSession session;
    std::vector<platform::UserInfo> received;
    std::string log;
};

void expectKeys(const platform::UserInfo& info, const std::map<std::string, Type>& keys) {
    EXPECT_EQ(info.size(), keys.size());
    for (const auto& [key, type] : keys) {
        ASSERT_TRUE(info.count(key)) << key;
        EXPECT_EQ(info.at(key).type(), type) << key;
    }
}

TEST_F(UpdaterE2E, CheckAnswersOnceWithEveryKey) {
    session.SetParameter("check", "1");
    struct Case {
        bool published;
        int code;
    } cases[] = {{true, 17}, {false, 0}};
    for (const auto& c : cases) {
        received.clear();
        if (c.published)
            publish("package");
        else
            server.setRoutes({});
        EXPECT_EQ(runTool(), 0);
        awaitFinal(c.code);
        ASSERT_EQ(received.size(), 1u) << log;
        expectKeys(received[0], {{"message_id", Type::UInt32},
                                 {"context_id", Type::UInt32},
                                 {"ipc_result", Type::Int32},
                                 {"product_name", Type::Text},
                                 {"exit_code", Type::Int32}});
        EXPECT_EQ(received[0].at("ipc_result").integerValue(), c.code);
        EXPECT_EQ(received[0].at("message_id").unsignedValue(), 7u);
        EXPECT_EQ(received[0].at("context_id").unsignedValue(), 4294967295u);
        EXPECT_EQ(received[0].at("product_name").text(), "Pkg");
        EXPECT_EQ(received[0].at("exit_code").integerValue(), 0);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET " + remote(".sig") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                               "\r\nConnection: keep-alive\r\nUser-Agent: demalu\r\n\r\n");
}

TEST_F(UpdaterE2E, DownloadAndInstallPostBothSeries) {
    const std::string package = installerZip(0);
    publish(package, "<package><arguments>--silent --lang en</arguments></package>",
            LoopbackHttpServer::slowly(package, 32, std::chrono::milliseconds(1)));
    EXPECT_EQ(runTool(), 0);
    awaitFinal(3);
    EXPECT_EQ(codes(), (std::vector<int>{5, 1, 6, 3})) << log;
    int last = 0;
    for (const auto& i : received) {
        const int code = static_cast<int>(i.at("ipc_result").integerValue());
        if (code == 5 || code == 1) {
            expectKeys(i, {{"message_id", Type::UInt32},
                           {"context_id", Type::UInt32},
                           {"ipc_result", Type::Int32},
                           {"product_name", Type::Text},
                           {"percent_progress", Type::Int32}});
            const int percent = static_cast<int>(i.at("percent_progress").integerValue());
            if (code == 5 && percent > 0) {
                EXPECT_GT(percent, last);
                EXPECT_LE(percent, 99);
                last = percent;
            }
        } else {
            expectKeys(i, {{"message_id", Type::UInt32},
                           {"context_id", Type::UInt32},
                           {"ipc_result", Type::Int32},
                           {"product_name", Type::Text},
                           {"exit_code", Type::UInt32}});
        }
    }
    EXPECT_GE(last, 1);
    EXPECT_EQ(readFileText(argsFile()), "--update --silent --lang en\n");
}

TEST_F(UpdaterE2E, AnInstallerExitCodeIsMappedThroughTheSets) {
    session.SetParameter("cancel", "2");
    session.SetParameter("failure", ">2");
    struct Case {
        int exitCode;
        int code;
    } cases[] = {{2, 11}, {3, 4}, {0, 3}, {1, 4}};
    for (const auto& c : cases) {
        received.clear();
        publish(installerZip(c.exitCode));
        EXPECT_EQ(runTool(), 0);
        awaitFinal(c.code);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().at("ipc_result").integerValue(), c.code) << c.exitCode;
        EXPECT_EQ(received.back().at("exit_code").unsignedValue(), static_cast<unsigned>(c.exitCode));
    }
}

TEST_F(UpdaterE2E, AnAbortRequestDuringASlowBodyEndsInDownloadFailure) {
    const std::string package(400000, 'p');
    struct Case {
        int requestType;
        std::chrono::milliseconds pause;  // before each block of the body
        int finalCode;
    } cases[] = {
        // The body stalls until the abort has come (only a lost abort would wait for it).
        {0, std::chrono::seconds(2), 2},
        // Type 1 is ignored: the download ends, and the junk package fails to install.
        {1, std::chrono::milliseconds(4), 4},
    };
    for (const auto& c : cases) {
        received.clear();
        publish(package, {}, LoopbackHttpServer::slowly(package, 4096, c.pause));
        bool asked = false;
        EXPECT_EQ(runTool([&](const platform::UserInfo& i) {
                      if (asked || i.at("ipc_result").integerValue() != 5) return;
                      asked = true;
                      center->post("com.velmora.presenter.updater_request", std::nullopt,
                                   {{"request_type", std::int32_t{c.requestType}}}, true);
                  }),
                  0);
        awaitFinal(c.finalCode);
        EXPECT_TRUE(asked);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().at("ipc_result").integerValue(), c.finalCode) << c.requestType << log;
    }
}

TEST_F(UpdaterE2E, ASignedPackageLinkingToAProgramOutsideIsNotRun) {
    const std::string outside = root.path() + "/outside.sh";
    std::ofstream(outside) << "#!/bin/sh\necho \"$@\" > \"" << argsFile() << "\"\n";
    ::chmod(outside.c_str(), 0644);
    const std::string folder = root.path() + "/linking";
    fs::create_directories(folder + "/Inst.app/Contents/MacOS");
    fs::create_symlink(outside, folder + "/Inst.app/Contents/MacOS/run");
    platform::Process zip("/bin/sh", {"-c", "cd \"" + folder + "\" && zip -qry ../linking.zip ."});
    zip.launch();
    zip.waitUntilExit();
    publish(readFileText(root.path() + "/linking.zip"));
    EXPECT_EQ(runTool(), 0);
    awaitFinal(4);
    EXPECT_EQ(codes(), (std::vector<int>{5, 1, 6, 4})) << log;
    EXPECT_FALSE(fs::exists(argsFile()));
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
}

TEST_F(UpdaterE2E, ASignatureCutShortLeavesNoPartOfItBehind) {
    auto cut = LoopbackHttpServer::ok(signer.signatureTextOf("package"));
    cut.stopAfter = 10;
    server.setRoutes({{remote(""), LoopbackHttpServer::ok("package")}, {remote(".sig"), cut}});
    EXPECT_EQ(runTool(), 0);
    awaitFinal(2);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
        if (e.path().extension() == ".sig" || e.path().extension() == ".part")
            left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(UpdaterE2E, AnInvalidRequestPostsNothingAndSaysSo) {
    session.SetParameter("publicKey", "");
    EXPECT_NE(runTool(), 0);
    EXPECT_NE(log.find("invalid request (publicKey missing)"), std::string::npos) << log;
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
