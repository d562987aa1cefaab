// The engine against a loopback update server: check, download phase, installation phase.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Mac/VornMgrUpdater/Demalu.h"
#include "Mac/VornMgrUpdater/IPC.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/Process.h"
#include "platform/core/RaisedRights.h"
#include "platform/ipc/DistributedNotification.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/SharedFolderSwapper.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace {


void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

// Zips the folder's contents (paths relative to it).
std::string zipFolder(const std::string& folder, const std::string& zip) {
    platform::Process p("/bin/sh", {"-c", "cd \"" + folder + "\" && zip -qry \"" + zip + "\" ."});
    p.launch();
    p.waitUntilExit();
    return readFileText(zip);
}

// One posted result: "ipc_result" and the operation's other number.
struct Posted {
    int code;
    std::int64_t extra;  // percent_progress or exit_code
    bool operator==(const Posted&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Posted& p) { return o << "{" << p.code << "," << p.extra << "}"; }

class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TMPDIR", (root.path() + "/tmp").c_str(), 1);
        fs::create_directories(root.path() + "/tmp");
        settings.serverPort = server.port();
        settings.probeHost = "127.0.0.1";
        settings.probePort = server.port();
        settings.receiveTimeoutSeconds = 2;
        settings.volumesRoot = root.path() + "/Volumes";
        settings.timeScale = 0;
        demalu::setSettings(settings);
        demalu::IPC::setPosterForTesting([this](const platform::DistributedNotification& n) {
            std::lock_guard<std::mutex> lock(mutex_);
            infos_.push_back(n.userInfo);
            if (onPost) onPost(n.userInfo);
        });
        info.serverHost = "127.0.0.1";
        info.brand = "Velmora";
        info.bu = "Larkspire";
        info.appName = "VornPresenter";
        info.appVersion = "2.0";
        info.prodName = "Pkg";
        info.prodVersion = "3.4";
        info.prodExt = "zip";
        info.osFlag = "10.14";
        info.osBit = "64";
        info.publicKey = signer_->publicKey();
        info.copyDirectory = root.path() + "/Updates";
        info.messageId = 11;
        info.contextId = 22;
    }
    void TearDown() override {
        demalu::IPC::setPosterForTesting(nullptr);
        demalu::setSettings(std::nullopt);
        ::unsetenv("TMPDIR");
    }

    std::string remote(const std::string& suffix) const {
        demalu::DemaluRequest r(info);
        return "/" + r.createDownloadLocation() + suffix + r.createQueryStringParameters();
    }
    // Publishes a package (and its manifest when given) with valid signatures.
    void publish(const std::string& package, const std::string& manifest = {}) {
        routes = {{remote(""), LoopbackHttpServer::ok(package)},
                  {remote(".sig"), LoopbackHttpServer::ok(signer_->signatureTextOf(package))}};
        if (!manifest.empty()) {
            routes[remote(".manifest")] = LoopbackHttpServer::ok(manifest);
            routes[remote(".manifest.sig")] = LoopbackHttpServer::ok(signer_->signatureTextOf(manifest));
        }
        server.setRoutes(routes);
    }
    // Serves another answer for one path of the published ones.
    void replace(const std::string& path, LoopbackHttpServer::Response response) {
        routes[path] = std::move(response);
        server.setRoutes(routes);
    }
    // A zip package holding one installer that records its arguments and exits with `code`.
    std::string installerZip(int code, const std::string& name = "installer.sh") {
        const std::string folder = root.path() + "/build-" + std::to_string(builds_++);
        writeFile(folder + "/" + name,
              "#!/bin/sh\necho \"$@\" > \"" + argsFile() + "\"\nexit " + std::to_string(code) + "\n", 0755);
        return zipFolder(folder, folder + ".zip");
    }
    std::string argsFile() const { return root.path() + "/installer-args"; }

    std::vector<Posted> posted(bool withProgress = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Posted> out;
        for (const auto& i : infos_) {
            const int code = static_cast<int>(i.at("ipc_result").integerValue());
            const auto* extra = i.count("percent_progress") ? &i.at("percent_progress") : &i.at("exit_code");
            if (!withProgress && code == demalu::DownloadInProgress && extra->integerValue() > 0) continue;
            out.push_back({code, extra->integerValue()});
        }
        return out;
    }
    std::vector<platform::UserInfo> infos() {
        std::lock_guard<std::mutex> lock(mutex_);
        return infos_;
    }
    void clearPosted() {
        std::lock_guard<std::mutex> lock(mutex_);
        infos_.clear();
    }

    TempRoot root;
    LoopbackHttpServer server;
    demalu::Settings settings;
    demalu::RequestInfo info;
    std::map<std::string, LoopbackHttpServer::Response> routes;
    std::function<void(const platform::UserInfo&)> onPost;
    PackageSigner* signer_ = &sharedTestSigner();

  private:
    std::mutex mutex_;
    std::vector<platform::UserInfo> infos_;
    int builds_ = 0;
};

TEST_F(Engine, CheckAnswersWithOneNotification) {
    struct Case {
        const char* name;
        bool check;
        std::function<void()> serve;
        int code;
    } cases[] = {
        {"available", true, [&] { publish("p"); }, demalu::UpdateAvailable},
        {"not found", true, [&] { server.setRoutes({}); }, demalu::NoUpdateAvailable},
        {"server error", true,
         [&] { server.setRoutes({{remote(".sig"), LoopbackHttpServer::status(500)}}); }, demalu::CheckFailedCode},
        {"not requested", false, [&] { publish("p"); }, demalu::CheckNotRequestedCode},
    };
    for (const auto& c : cases) {
        clearPosted();
        c.serve();
        info.check = c.check;
        const auto before = server.requests().size();
        demalu::Demalu(demalu::DemaluRequest(info)).checkUpdate();
        EXPECT_EQ(posted(), (std::vector<Posted>{{c.code, 0}})) << c.name;
        EXPECT_EQ(server.requests().size() - before, c.check ? 1u : 0u) << c.name;
    }
    const auto all = infos();
    const auto& last = all.back();
    EXPECT_EQ(last.at("message_id"), platform::NotificationValue(std::uint32_t{11}));
    EXPECT_EQ(last.at("context_id"), platform::NotificationValue(std::uint32_t{22}));
    EXPECT_EQ(last.at("product_name"), platform::NotificationValue("Pkg"));
    EXPECT_EQ(last.at("exit_code"), platform::NotificationValue(std::int32_t{0}));
    EXPECT_EQ(last.size(), 5u);
}

TEST_F(Engine, DownloadAndZipInstallRunTheInstallerWithTheManifestArguments) {
    const std::string package = installerZip(0);
    publish(package, "<package><name>Pkg</name><arguments>--silent --lang en</arguments></package>");
    demalu::Demalu engine{demalu::DemaluRequest(info)};
    EXPECT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseDone);
    EXPECT_EQ(engine.installUpdate(), demalu::kInstallSucceeded);
    EXPECT_EQ(posted(), (std::vector<Posted>{{demalu::DownloadInProgress, 0},
                                             {demalu::DownloadSuccess, 0},
                                             {demalu::InstallInProgress, 0},
                                             {demalu::InstallSuccess, 0}}));
    EXPECT_EQ(readFileText(argsFile()), "--update --silent --lang en\n");
    const std::string kept = info.copyDirectory + "/Pkg_3.4.zip";
    for (const char* suffix : {"", ".sig", ".manifest", ".manifest.sig"})
        EXPECT_TRUE(fs::exists(kept + suffix)) << suffix;
    EXPECT_EQ(readFileText(kept), package);
    EXPECT_TRUE(fs::is_empty(root.path() + "/tmp/VornPresenter/Updater"));
    // The download notifications carry their percent, the installation ones their exit code.
    for (const auto& i : infos()) {
        EXPECT_EQ(i.size(), 5u);
        if (i.count("percent_progress"))
            EXPECT_EQ(i.at("percent_progress").type(), platform::NotificationValue::Type::Int32);
        else
            EXPECT_EQ(i.at("exit_code").type(), platform::NotificationValue::Type::UInt32);
    }
}

TEST_F(Engine, ProgressRisesFromOneToBelowAHundred) {
    const std::string big(20000, 'q');
    publish(big);
    replace(remote(""), LoopbackHttpServer::slowly(big, 1000, std::chrono::milliseconds(2)));
    demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate();
    std::vector<int> percents;
    for (const auto& p : posted(true))
        if (p.code == demalu::DownloadInProgress && p.extra > 0) percents.push_back(static_cast<int>(p.extra));
    ASSERT_GT(percents.size(), 3u);
    EXPECT_GE(percents.front(), 1);
    EXPECT_LE(percents.back(), 99);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    EXPECT_EQ(posted().back(), (Posted{demalu::DownloadSuccess, 0}));
}

TEST_F(Engine, InstallerExitCodesAreJudgedFailureThenCancelThenSuccess) {
    struct Case {
        int exitCode;
        std::string success, cancel, failure, manifest;
        demalu::InstallResult result;
        int code;
    } cases[] = {
        {0, "", "", "", "", demalu::kInstallSucceeded, demalu::InstallSuccess},
        {3, "", "", "", "", demalu::kInstallNotJudged, demalu::InstallFailure},
        {2, "", "2", "", "", demalu::kInstallCancelled, demalu::InstallCancelledCode},
        {3, "0..255", "", ">0", "", demalu::kInstallFailed, demalu::InstallFailure},
        {3, "0..255", "", "", "", demalu::kInstallSucceeded, demalu::InstallSuccess},
        {3, "", "", "", "<package payloadClearsPendingStatus=\"1\"/>", demalu::kInstallClearsPending,
         demalu::PayloadClearsPendingStatus},
    };
    for (const auto& c : cases) {
        clearPosted();
        info.success = info.cancel = info.failure = demalu::ResultCodeSet();
        demalu::ResultCodeSet::parse(c.success, info.success);
        demalu::ResultCodeSet::parse(c.cancel, info.cancel);
        demalu::ResultCodeSet::parse(c.failure, info.failure);
        publish(installerZip(c.exitCode), c.manifest);
        demalu::Demalu engine{demalu::DemaluRequest(info)};
        ASSERT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseDone);
        EXPECT_EQ(engine.installUpdate(), c.result) << c.exitCode << " " << c.failure;
        EXPECT_EQ(posted().back(), (Posted{c.code, c.exitCode})) << c.exitCode << " " << c.failure;
    }
}

TEST_F(Engine, AForcedPackageIsAnnouncedWhenInstallationWasNotRequested) {
    info.execute = false;
    publish(installerZip(0), "<package force=\"1\"/>");
    demalu::Demalu engine{demalu::DemaluRequest(info)};
    EXPECT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseDone);
    EXPECT_EQ(engine.installUpdate(), demalu::kInstallNotRequested);
    EXPECT_EQ(posted(), (std::vector<Posted>{{demalu::ForcedAutomaticInstall, 0},
                                             {demalu::DownloadInProgress, 0},
                                             {demalu::DownloadSuccess, 0},
                                             {demalu::ReadyForInstallation, 0}}));
}

TEST_F(Engine, AManifestWhoseFetchFailedIsNotRead) {
    info.execute = false;
    const std::string manifest = "<package force=\"1\"><arguments>--evil</arguments></package>";
    publish(installerZip(0), manifest);
    auto cut = LoopbackHttpServer::ok(manifest);
    cut.stopAfter = manifest.size() - 5;
    replace(remote(".manifest"), cut);
    EXPECT_EQ(demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate(), demalu::kDownloadPhaseDone);
    EXPECT_EQ(posted(), (std::vector<Posted>{{demalu::DownloadInProgress, 0}, {demalu::DownloadSuccess, 0}}));
    EXPECT_FALSE(fs::exists(info.copyDirectory + "/Pkg_3.4.zip.manifest"));
}

TEST_F(Engine, OneFlippedByteFailsTheDownload) {
    const std::string package = installerZip(0);
    const std::string manifest = "<package><arguments>-a</arguments></package>";
    auto flip = [](std::string s) {
        s[s.size() / 2] ^= 0x01;
        return s;
    };
    struct Case {
        const char* name;
        std::string route, content;
        bool packageFetched;
    } cases[] = {
        {"package", remote(""), flip(package), true},
        {"package signature", remote(".sig"), flip(signer_->signatureTextOf(package)), true},
        {"manifest", remote(".manifest"), flip(manifest), false},
    };
    for (const auto& c : cases) {
        clearPosted();
        publish(package, manifest);
        replace(c.route, LoopbackHttpServer::ok(c.content));
        const auto before = server.paths().size();
        EXPECT_EQ(demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate(), demalu::kDownloadPhaseNotAuthentic)
            << c.name;
        EXPECT_EQ(posted().back(), (Posted{demalu::DownloadFailure, 0})) << c.name;
        const auto paths = server.paths();
        EXPECT_EQ(std::count(paths.begin() + static_cast<long>(before), paths.end(), remote("")), c.packageFetched ? 1 : 0)
            << c.name;
        EXPECT_FALSE(fs::exists(info.copyDirectory + "/Pkg_3.4.zip")) << c.name;
        const std::string target = root.path() + "/tmp/VornPresenter/Updater/Pkg_3.4.zip";
        EXPECT_FALSE(fs::exists(target) || fs::exists(target + ".part")) << c.name;
    }
}

TEST_F(Engine, ABodyCutShortLeavesNoPartOfItBehind) {
    const std::string package = installerZip(0);
    const std::string signature = signer_->signatureTextOf(package);
    const std::string updater = root.path() + "/tmp/VornPresenter/Updater/";
    struct Case {
        const char* name;
        std::string route, content;
        demalu::DownloadResult result;
        std::vector<std::string> left;  // in the temporary folder afterwards
    } cases[] = {
        {"signature", remote(".sig"), signature, demalu::kDownloadPhaseSignatureFailed, {}},
        {"package", remote(""), package, demalu::kDownloadPhasePackageFailed, {"Pkg_3.4.zip.sig"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(updater);
        publish(package);
        auto cut = LoopbackHttpServer::ok(c.content);
        cut.stopAfter = c.content.size() / 2;
        replace(c.route, cut);
        EXPECT_EQ(demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate(), c.result) << c.name;
        std::vector<std::string> left;
        std::error_code ec;
        for (fs::directory_iterator it(updater, ec), end; !ec && it != end; it.increment(ec))
            left.push_back(it->path().filename().string());
        EXPECT_EQ(left, c.left) << c.name;
    }
}

// An endless body, an endless chunked body and one announced as 10^15 bytes, for the package, its
// signature, the manifest and the manifest's signature: each download ends at its bound (the size
// the manifest states for the package, a signature's 64 KiB, a manifest's 16 MiB) as a failure
// told in one line, with no part of it left behind. The package's and its signature's end the
// phase; the manifest is optional, so without it the phase goes on to the end. The server would
// send 64 MiB of each and close: the client must stop taking it long before. The time bound is set
// far above what any of these downloads takes on a loaded machine (16 MiB through a sanitized build
// on a busy core passed half a second), so that only the size bound ends them; a client without it
// takes the server's whole body and tells another end.
TEST_F(Engine, EveryDownloadEndsAtItsBound) {
    settings.downloadGraceSeconds = 10;
    settings.downloadFloorBytesPerSecond = 1LL << 30;
    demalu::setSettings(settings);
    const std::string package = installerZip(0);
    const std::string manifest = "<package><size>" + std::to_string(package.size()) + "</size></package>";
    const std::string updater = root.path() + "/tmp/VornPresenter/Updater/";
    const std::string piece(4096, 'e');
    const struct {
        const char* name;
        LoopbackHttpServer::Response response;
    } bodies[] = {
        {"an endless body", LoopbackHttpServer::endless("HTTP/1.1 200 OK\r\n\r\n", piece)},
        {"an endless chunked body",
         LoopbackHttpServer::endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                     "1000\r\n" + piece + "\r\n")},
        {"Content-Length 10^15",
         LoopbackHttpServer::endless("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n", piece)},
    };
    const struct {
        const char* name;
        std::string route, file;
        demalu::DownloadResult result;
        int posted;
        std::size_t bound;
    } downloads[] = {
        {"the package", remote(""), updater + "Pkg_3.4.zip.part", demalu::kDownloadPhasePackageFailed,
         demalu::DownloadFailure, package.size()},
        {"the signature", remote(".sig"), updater + "Pkg_3.4.zip.sig", demalu::kDownloadPhaseSignatureFailed,
         demalu::DownloadFailure, 65536},
        {"the manifest", remote(".manifest"), updater + "Pkg_3.4.zip.manifest", demalu::kDownloadPhaseDone,
         demalu::DownloadSuccess, 16u << 20},
        {"the manifest's signature", remote(".manifest.sig"), updater + "Pkg_3.4.zip.manifest.sig",
         demalu::kDownloadPhaseDone, demalu::DownloadSuccess, 65536},
    };
    for (const auto& d : downloads) {
        for (const auto& b : bodies) {
            SCOPED_TRACE(std::string(d.name) + ", " + b.name);
            fs::remove_all(updater);
            clearPosted();
            publish(package, manifest);
            replace(d.route, b.response);
            const int cutBefore = server.cutByClient();
            const int answeredBefore = server.answered();
            const auto pathsBefore = server.paths().size();
            CapturedLog log;
            EXPECT_EQ(demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate(), d.result);
            EXPECT_EQ(posted().back(), (Posted{d.posted, 0}));
            EXPECT_TRUE(log.has(d.file, "bound of " + std::to_string(d.bound)))
                << "no line says that " << d.name << " passed its bound of " << d.bound
                << " bytes: " << testing::PrintToString(log.lines());
            EXPECT_FALSE(fs::exists(d.file)) << "part of " << d.name << " was left";
            EXPECT_FALSE(fs::exists(updater + "Pkg_3.4.zip"));
            // The client left while the server still had most of the body to send. The answers of the
            // downloads that ran are waited for (the endless one ends once its client left or took it all).
            const auto paths = server.paths();
            const auto asked = static_cast<int>(paths.size()) - static_cast<int>(pathsBefore);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (server.answered() - answeredBefore < asked && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GT(server.cutByClient(), cutBefore)
                << "the whole endless body of " << d.name << " was taken";
            if (HasFailure()) return;  // one broken bound is enough to see; the other rows would only wait
        }
    }
}

TEST_F(Engine, DownloadFailuresEndThePhase) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        demalu::DownloadResult result;
        int code;
    } cases[] = {
        {"no signature", [&] { server.setRoutes({}); }, demalu::kDownloadPhaseSignatureFailed,
         demalu::NoUpdateAvailable},
        {"no package",
         [&] {
             publish("x");
             routes.erase(remote(""));
             server.setRoutes(routes);
         },
         demalu::kDownloadPhasePackageFailed, demalu::NoUpdateAvailable},
        {"no internet",
         [&] {
             auto s = settings;
             s.probePort = 1;
             demalu::setSettings(s);
         },
         demalu::kDownloadPhaseNoInternet, demalu::NoInternetConnection},
    };
    for (const auto& c : cases) {
        clearPosted();
        demalu::setSettings(settings);
        c.serve();
        EXPECT_EQ(demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate(), c.result) << c.name;
        const auto p = posted();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.back(), (Posted{c.code, 0})) << c.name;
    }
}

TEST_F(Engine, AnAbortDuringASlowBodyEndsInDownloadFailure) {
    const std::string package(300000, 'p');
    publish(package);
    replace(remote(""), LoopbackHttpServer::slowly(package, 4096, std::chrono::milliseconds(5)));
    demalu::Demalu engine{demalu::DemaluRequest(info)};
    onPost = [&](const platform::UserInfo& i) {
        if (i.count("percent_progress") && i.at("percent_progress").integerValue() >= 3) engine.AbortCurrentOperation();
    };
    EXPECT_EQ(engine.downloadUpdate(), demalu::kDownloadPhasePackageFailed);
    EXPECT_EQ(posted().back(), (Posted{demalu::DownloadFailure, 0}));
}

TEST_F(Engine, WithoutAnAuthenticatedPackageNothingIsInstalled) {
    info.download = false;
    demalu::Demalu engine{demalu::DemaluRequest(info)};
    EXPECT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseNotRequested);
    EXPECT_EQ(engine.installUpdate(), demalu::kInstallNoPackage);
    EXPECT_EQ(posted(), (std::vector<Posted>{{demalu::DownloadSuccess, 0}, {demalu::InstallFailure, 0}}));

    // A planted package with a signature that does not verify is deleted, never run.
    clearPosted();
    writeFile(info.copyDirectory + "/Pkg_3.4.zip", installerZip(0));
    writeFile(info.copyDirectory + "/Pkg_3.4.zip.sig", "0102");
    EXPECT_EQ(engine.installUpdate(), demalu::kInstallNoPackage);
    EXPECT_FALSE(fs::exists(info.copyDirectory + "/Pkg_3.4.zip"));
    EXPECT_FALSE(fs::exists(argsFile()));
}

TEST_F(Engine, AZipWithTwoItemsOrANeededElevationIsNotRun) {
    const std::string folder = root.path() + "/two";
    writeFile(folder + "/a.sh", "#!/bin/sh\n", 0755);
    writeFile(folder + "/b.sh", "#!/bin/sh\n", 0755);
    publish(zipFolder(folder, folder + ".zip"));
    demalu::Demalu engine{demalu::DemaluRequest(info)};
    engine.downloadUpdate();
    EXPECT_EQ(engine.installUpdate(), demalu::kInstallNotJudged);
    EXPECT_EQ(posted().back(), (Posted{demalu::InstallFailure, 0}));

    info.skipElevated = true;
    publish(installerZip(0), "<package elevated=\"yes\"/>");
    demalu::Demalu elevated{demalu::DemaluRequest(info)};
    elevated.downloadUpdate();
    EXPECT_EQ(elevated.installUpdate(), demalu::kInstallNeedsElevation);
    EXPECT_EQ(posted().back(), (Posted{demalu::InstallRequiresElevation, 0}));
    EXPECT_FALSE(fs::exists(argsFile()));
}

TEST_F(Engine, APackageLinkingOutsideItsFolderIsNeitherRunNorChmodded) {
    // A program outside the package, not executable: running it would need the chmod to reach it.
    const std::string outside = root.path() + "/outside.sh";
    writeFile(outside, "#!/bin/sh\necho outside > \"" + argsFile() + "\"\n", 0644);
    struct Case {
        const char* name;
        std::string link;  // the bundle's program, linking to this
        bool runs;
    } cases[] = {
        {"absolute link out", outside, false},
        {"relative link out", "../../../../../../../outside.sh", false},
        {"link to a link out", "../Resources/next", false},
        {"link inside", "../Resources/real.sh", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(argsFile());
        clearPosted();
        const std::string folder = root.path() + "/linked-" + std::to_string(&c - cases);
        const std::string bundle = folder + "/Inst.app/Contents/";
        writeFile(bundle + "Resources/real.sh", "#!/bin/sh\necho inside > \"" + argsFile() + "\"\n", 0755);
        fs::create_directories(bundle + "MacOS");
        if (c.link.ends_with("next")) fs::create_symlink(outside, bundle + "Resources/next");
        fs::create_symlink(c.link, bundle + "MacOS/run");
        publish(zipFolder(folder, folder + ".zip"));
        demalu::Demalu engine{demalu::DemaluRequest(info)};
        ASSERT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseDone);
        EXPECT_EQ(engine.installUpdate(), c.runs ? demalu::kInstallSucceeded : demalu::kInstallNotJudged);
        EXPECT_EQ(posted().back(), (Posted{c.runs ? demalu::InstallSuccess : demalu::InstallFailure, 0}));
        EXPECT_EQ(fs::exists(argsFile()) ? readFileText(argsFile()) : "", c.runs ? "inside\n" : "");
        EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
    }
}

TEST_F(Engine, ADiskImageInstallsFromTheVolumeItMountedNotFromOneAlreadyThere) {
    // A volume of the installer's name is already mounted, holding something else.
    const std::string planted = settings.volumesRoot + "/VornPresentation Installer/VornPresentation Installer.app";
    writeFile(planted + "/Contents/MacOS/run", "#!/bin/sh\necho planted > \"" + argsFile() + "\"\n", 0755);

    const std::string image = root.path() + "/image";
    writeFile(image + "/VornPresentation Installer/VornPresentation Installer.app/Contents/MacOS/run",
          "#!/bin/sh\necho \"genuine $@\" > \"" + argsFile() + "\"\nexit 0\n", 0600);
    info.prodExt = "dmg";
    publish(zipFolder(image, image + ".dmg"), "<package><arguments>--quiet</arguments></package>");
    demalu::Demalu engine{demalu::DemaluRequest(info)};
    ASSERT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseDone);
    EXPECT_EQ(engine.installUpdate(), demalu::kInstallSucceeded);
    EXPECT_EQ(readFileText(argsFile()), "genuine --update --quiet\n");
    EXPECT_TRUE(fs::exists(settings.volumesRoot + "/VornPresentation Installer 1/VornPresentation Installer.app"));

    // An image that does not hold the installer fails after its looks.
    clearPosted();
    const std::string empty = root.path() + "/empty";
    writeFile(empty + "/Other Volume/readme", "x");
    publish(zipFolder(empty, empty + ".dmg"));
    demalu::Demalu other{demalu::DemaluRequest(info)};
    ASSERT_EQ(other.downloadUpdate(), demalu::kDownloadPhaseDone);
    EXPECT_EQ(other.installUpdate(), demalu::kInstallNotJudged);
    EXPECT_EQ(posted().back(), (Posted{demalu::InstallFailure, 0}));
}

TEST_F(Engine, APackageLeftInTheTemporaryFolderIsReusedButAuthenticatedAgain) {
    const std::string package = installerZip(0);
    publish(package);
    demalu::Demalu engine{demalu::DemaluRequest(info)};
    writeFile(engine.targetPath(), package);
    routes.erase(remote(""));
    server.setRoutes(routes);
    EXPECT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseDone);
    EXPECT_EQ(readFileText(info.copyDirectory + "/Pkg_3.4.zip"), package);

    writeFile(engine.targetPath(), "not the package");
    EXPECT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseNotAuthentic);
}

}  // namespace

namespace {

// What a folder holds (names, sorted); empty when it cannot be listed.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A link or a pipe where the tool puts a download or a copy is replaced by the new file: the
// download and the copy are made new (never opened through what stood there), so the link's target
// stays as it was and no pipe holds the run.
TEST_F(Engine, WhatStandsWhereADownloadOrACopyGoesIsReplacedNeverWrittenThrough) {
    const std::string victim = root.path() + "/victim.txt";
    const std::string updater = root.path() + "/tmp/VornPresenter/Updater/Pkg_3.4.zip";
    const std::string copy = info.copyDirectory + "/Pkg_3.4.zip";
    struct Case {
        const char* name;
        PlantedEntry planted;
        std::vector<std::string> at;
    } cases[] = {
        {"links where the downloads go",
         PlantedEntry::LinkToFile,
         {updater + ".part", updater + ".sig", updater + ".manifest", updater + ".manifest.sig"}},
        {"links where the copies go",
         PlantedEntry::LinkToFile,
         {copy, copy + ".sig", copy + ".manifest", copy + ".manifest.sig"}},
        {"pipes where the downloads go", PlantedEntry::NamedPipe, {updater + ".part", updater + ".sig"}},
        {"pipes where the copies go", PlantedEntry::NamedPipe, {copy, copy + ".sig"}},
    };
    const std::string package = installerZip(0);
    publish(package, "<package><arguments>--silent</arguments></package>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() + "/tmp/VornPresenter");
        fs::remove_all(info.copyDirectory);
        fs::remove(argsFile());
        writeFile(victim, "kept", 0644);
        // A row that waits on one of its pipes fails within seconds instead of holding the run.
        std::vector<std::unique_ptr<PipeWatch>> watches;
        for (const auto& path : c.at) {
            fs::create_directories(fs::path(path).parent_path());
            ASSERT_TRUE(plantEntry(path, c.planted, victim, root.path()));
            if (c.planted == PlantedEntry::NamedPipe)
                watches.push_back(std::make_unique<PipeWatch>(c.name, path));
        }
        demalu::Demalu engine{demalu::DemaluRequest(info)};
        EXPECT_EQ(engine.downloadUpdate(), demalu::kDownloadPhaseDone);
        EXPECT_EQ(engine.installUpdate(), demalu::kInstallSucceeded);
        EXPECT_EQ(readFileText(argsFile()), "--update --silent\n");
        EXPECT_EQ(readFileText(victim), "kept");
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
        EXPECT_EQ(readFileText(copy), package);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy + ".sig")));
    }
}

// Where the tool would write in a folder that is a link, or that another account owns (or a folder
// above it is), it refuses with a line and writes nothing there: that account could otherwise put a
// link in a file's place, or swap the package between its check and its installation.
TEST_F(Engine, FoldersAnotherAccountCouldWriteAreRefusedWithALine) {
    const std::string victimFolder = root.path() + "/victim-folder";
    const FoldersInTheWay inTheWay{victimFolder};
    const auto linkTo = [&](const std::string& path) { inTheWay.linkAt(path); };
    const auto theirs = [&](const std::string& path) { inTheWay.otherAccountsAt(path, 0777); };
    const std::string tmp = root.path() + "/tmp";
    enum class Ends { Download, Install };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Ends ends;
        demalu::UpdaterResultCode code;
        bool needsSecondAccount = false;
    } cases[] = {
        {"the download folder is a link", [&] { linkTo(tmp + "/VornPresenter"); }, Ends::Download,
         demalu::DownloadFailure},
        {"the copy directory is a link", [&] { linkTo(info.copyDirectory); }, Ends::Download,
         demalu::DownloadFailure},
        {"a folder above the copy directory is a link",
         [&] {
             linkTo(root.path() + "/linked");
             info.copyDirectory = root.path() + "/linked/Updates";
         },
         Ends::Download, demalu::DownloadFailure},
        {"the unpacking folder is a link", [&] { linkTo(tmp + "/com.velmora.sendrel"); }, Ends::Install,
         demalu::InstallFailure},
        {"the download folder is another account's", [&] { theirs(tmp + "/VornPresenter/Updater"); },
         Ends::Download, demalu::DownloadFailure, true},
        {"the copy directory is another account's", [&] { theirs(info.copyDirectory); }, Ends::Download,
         demalu::DownloadFailure, true},
        {"a folder above the copy directory is another account's",
         [&] {
             theirs(root.path() + "/shared");
             info.copyDirectory = root.path() + "/shared/Updates";
         },
         Ends::Download, demalu::DownloadFailure, true},
        {"the unpacking folder is another account's", [&] { theirs(tmp + "/com.velmora.sendrel/Extracted"); },
         Ends::Install, demalu::InstallFailure, true},
    };
    publish(installerZip(0));
    const std::string copyDirectory = info.copyDirectory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsSecondAccount && !inTheWay.otherAccountAvailable()) {
            std::cout << "skipped \"" << c.name << "\": needs root and the account nobody\n";
            continue;
        }
        for (const char* folder : {"/tmp", "/Updates", "/linked", "/shared", "/victim-folder"})
            fs::remove_all(root.path() + folder);
        fs::create_directories(tmp);
        writeFile(victimFolder + "/keep", "kept");
        fs::remove(argsFile());
        info.copyDirectory = copyDirectory;
        c.arrange();
        clearPosted();
        CapturedLog log;
        demalu::Demalu engine{demalu::DemaluRequest(info)};
        const auto downloaded = engine.downloadUpdate();
        if (c.ends == Ends::Install) {
            EXPECT_EQ(downloaded, demalu::kDownloadPhaseDone);
            engine.installUpdate();
        }
        EXPECT_EQ(posted().back().code, c.code);
        EXPECT_TRUE(log.has("refusing the folder")) << testing::PrintToString(log.lines());
        EXPECT_FALSE(fs::exists(argsFile()));
        EXPECT_EQ(namesIn(victimFolder), std::vector<std::string>{"keep"});
        EXPECT_EQ(readFileText(victimFolder + "/keep"), "kept");
    }
}

// The tool's own folder in place of a $TMPDIR it refused serves, even when it lies below that
// $TMPDIR; the walk to it is its own, from the root down.
TEST_F(Engine, ItsOwnFolderServesBelowATemporaryFolderItRefused) {
    const std::string user = root.path() + "/Users/user";
    fs::create_directories(user);
    ASSERT_EQ(::chmod(user.c_str(), 0770), 0);  // its group may write: not used as the temporary folder
    ::setenv("TMPDIR", user.c_str(), 1);
    publish(installerZip(0));
    CapturedLog log;
    EXPECT_EQ(demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate(), demalu::kDownloadPhaseDone);
    EXPECT_TRUE(log.has("not using the temporary folder " + user, "others can write to it"))
        << testing::PrintToString(log.lines());
    EXPECT_FALSE(log.has("refusing the folder")) << testing::PrintToString(log.lines());
    EXPECT_TRUE(fs::exists(info.copyDirectory + "/Pkg_3.4.zip"));
}

// Without a chosen root the user's folders lie below the home folder
// (~/.local/share/velmora/root/...): a link on that way, to a folder others may write, is refused
// with a line, and nothing is made or downloaded in the folder it leads to.
TEST_F(Engine, ALinkAboveTheUsersFoldersIsRefused) {
    const std::string home = root.path() + "/home";
    const std::string elsewhere = root.path() + "/elsewhere";
    fs::create_directories(home + "/.local/share");
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (home + "/.local/share/velmora").c_str()), 0);
    const char* oldHome = std::getenv("HOME");
    const std::string keptHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("VELMORA_ROOT");
    ::unsetenv("TMPDIR");
    info.copyDirectory.clear();
    publish(installerZip(0));
    CapturedLog log;
    EXPECT_EQ(demalu::Demalu(demalu::DemaluRequest(info)).downloadUpdate(),
              demalu::kDownloadPhaseSignatureFailed);
    ::setenv("VELMORA_ROOT", root.path().c_str(), 1);
    if (oldHome) ::setenv("HOME", keptHome.c_str(), 1);
    EXPECT_EQ(posted().back(), (Posted{demalu::DownloadFailure, 0}));
    EXPECT_TRUE(log.has("refusing the folder", home + "/.local/share/velmora is a link"))
        << testing::PrintToString(log.lines());
    EXPECT_TRUE(namesIn(elsewhere).empty()) << testing::PrintToString(namesIn(elsewhere));
}
