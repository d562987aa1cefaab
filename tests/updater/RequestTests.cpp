// Server names, query, local locations and result codes of one request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "Mac/VornMgrUpdater/Demalu.h"
#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/FileSystem.h"
#include "Mac/VornMgrUpdater/IPC.h"
#include "Mac/VornMgrUpdater/ResultCodeSet.h"
#include "platform/core/Paths.h"
#include "platform/core/RaisedRights.h"
#include "support/HostileFiles.h"
#include "support/OtherAccount.h"
#include "support/TempRoot.h"

namespace {

demalu::RequestInfo sample() {
    demalu::RequestInfo i;
    i.brand = "Brand";
    i.bu = "BU";
    i.appName = "App";
    i.appVersion = "1.2";
    i.prodName = "Pkg";
    i.prodVersion = "3.4";
    i.osFlag = "10.14";
    i.osBit = "64";
    i.prodExt = "Zip";
    i.uid = "AB";
    i.publicKey = "/k.pem";
    return i;
}

TEST(Request, ServerPathQueryAndFileNames) {
    TempRoot root;
    const std::string temporary = root.path() + "/tmp";
    ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    ::setenv("TMPDIR", (temporary + "/").c_str(), 1);
    auto info = sample();
    demalu::DemaluRequest r(info);
    EXPECT_EQ(r.createDownloadLocation(), "brand/bu/app/1.2/pkg/3.4/10.14/64/pkg.zip");
    EXPECT_EQ(r.createQueryStringParameters(),
              "?dlu.uv=4.0.00&dlu.han=app&dlu.hav=1.2&dlu.hpn=pkg&dlu.hpv=3.4&dlu.hpe=zip&dlu.uos=10.14&dlu.ubi=64&dlu.uid=ab");
    EXPECT_EQ(r.createTargetFileName(), "Pkg_3.4.Zip");
    EXPECT_EQ(r.createTargetPath(), temporary + "/App/Updater/Pkg_3.4.Zip");
    EXPECT_EQ(r.createCopyPath(), "");

    info.packageIdentifier = "P1";
    info.copyDirectory = "/a/b/";
    info.queryStrings = {"X=Y", "p q"};
    info.uid.clear();
    demalu::DemaluRequest r2(info);
    EXPECT_EQ(r2.createTargetFileName(), "Pkg_3.4_P1.Zip");
    EXPECT_EQ(r2.createCopyPath(), "/a/b//Pkg_3.4_P1.Zip");
    EXPECT_TRUE(r2.createQueryStringParameters().ends_with("&dlu.uid=&x=y&p q"));
    ::unsetenv("TMPDIR");
}

// The tool downloads and unpacks only in a folder that no other account can have made or write
// to: $TMPDIR when it is such a folder, otherwise the user's own cache folder, never a shared one
// such as /tmp where a link or another account's folder could be waiting.
TEST(Request, TheTemporaryFolderIsOneOnlyTheUserCanWrite) {
    TempRoot root;
    const auto nobody = platform::raised::ownerOfUser("nobody");
    const bool asRoot = ::geteuid() == 0;
    const std::string cache = platform::hostPath("~/Library/Caches/com.Velmora.VornPresentationUpdater");
    const std::string own = root.path() + "/own";
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> tmpdir;  // none: not set
        bool used;
        bool needsSecondAccount = false;
    } cases[] = {
        {"a folder of the user's own", [&] { return own; }, true},
        {"the same with a trailing slash", [&] { return own + "/"; }, true},
        {"not set", [] { return std::nullopt; }, false},
        {"empty", [] { return std::string(); }, false},
        {"a shared folder anyone can write to, as /tmp",
         [&] {
             const std::string shared = platform::hostPath("/tmp");
             std::filesystem::create_directories(shared);
             ::chmod(shared.c_str(), 01777);
             return shared;
         },
         false},
        {"a folder its group can write to",
         [&] {
             const std::string group = root.path() + "/group";
             ::mkdir(group.c_str(), 0770);
             ::chmod(group.c_str(), 0770);
             return group;
         },
         false},
        {"a link to a folder of the user's own",
         [&] {
             const std::string link = root.path() + "/link";
             ::symlink(own.c_str(), link.c_str());
             return link;
         },
         false},
        {"a relative path", [] { return std::string("tmp"); }, false},
        {"another account's folder",
         [&] {
             const std::string theirs = root.path() + "/theirs";
             ::mkdir(theirs.c_str(), 0700);
             if (nobody && ::chown(theirs.c_str(), nobody->uid, nobody->gid) != 0) return std::string();
             return theirs;
         },
         false, true},
    };
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsSecondAccount && (!asRoot || !nobody)) {
            std::cout << "skipped \"" << c.name << "\": needs root and the account nobody\n";
            continue;
        }
        CapturedLog log;
        const auto tmpdir = c.tmpdir();
        if (tmpdir)
            ::setenv("TMPDIR", tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        const std::string expected = c.used ? own : cache;
        auto info = sample();
        demalu::DemaluRequest r(info);
        EXPECT_EQ(r.createTargetPath(), expected + "/App/Updater/Pkg_3.4.Zip");
        EXPECT_EQ(demalu::Demalu::extractionRoot(), expected + "/com.velmora.sendrel/Extracted/");
        EXPECT_EQ(r.getRequestInfo().recordFolder, expected + "/Updates");
        EXPECT_EQ(log.has("not using the temporary folder"), !c.used && tmpdir && !tmpdir->empty());
        // Nothing is made by naming the folder.
        EXPECT_FALSE(std::filesystem::exists(cache));
    }
    ::unsetenv("TMPDIR");
}

// A $TMPDIR that is not used is told with what it is: a folder the account cannot open is told so,
// never as "no folder".
TEST(Request, ATemporaryFolderNotUsedIsToldWithWhatItIs) {
    TempRoot root;
    const std::string cache = platform::hostPath("~/Library/Caches/com.Velmora.VornPresentationUpdater");
    const std::string file = root.path() + "/file", folder = root.path() + "/folder";
    std::ofstream(file) << "x";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(folder.c_str(), (root.path() + "/link").c_str()), 0);
    const auto told = [&](const std::string& tmpdir) {
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        CapturedLog log;
        const std::string used = demalu::systemEnvironment::getTempDirectory(false);
        const auto lines = log.lines();
        return used + "|" + (lines.empty() ? "" : lines.front());
    };
    struct Case {
        const char* name;
        std::string tmpdir;
        const char* why;
    } cases[] = {
        {"a file", file, "it is no folder"},
        {"below a file", file + "/tmp", "it is no folder"},
        {"nothing", root.path() + "/none", "it does not exist"},
        {"a link to a folder", root.path() + "/link", "it is a link"},
    };
    for (const auto& c : cases) {
        const std::string line = told(c.tmpdir);
        EXPECT_EQ(line, cache + "|VornPresentationUpdater: not using the temporary folder " + c.tmpdir +
                            ": " + c.why + "; using " + cache + " instead")
            << c.name;
    }
    // An account's own folder it cannot open (the test's account may open anything, so another one
    // looks).
    const auto nobody = platform::raised::ownerOfUser("nobody");
    if (::geteuid() == 0 && nobody) {
        ASSERT_EQ(::chmod(root.path().c_str(), 0711), 0);
        const std::string closed = root.path() + "/closed";
        ASSERT_EQ(::mkdir(closed.c_str(), 0000), 0);
        ASSERT_EQ(::chown(closed.c_str(), nobody->uid, nobody->gid), 0);
        const auto line = runAsAccount(*nobody, [&] { return told(closed); });
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, cache + "|VornPresentationUpdater: not using the temporary folder " + closed +
                             ": it cannot be opened (Permission denied); using " + cache + " instead");
    } else {
        std::cout << "skipped the unopenable folder: needs root and the account nobody\n";
    }
    ::unsetenv("TMPDIR");
}

TEST(Request, DefaultsFilledInByTheRequest) {
    TempRoot root;
    ::unsetenv("TMPDIR");
    demalu::DemaluRequest r(sample());
    EXPECT_EQ(r.getRequestInfo().serverHost, "updates.velmora.com");
    EXPECT_TRUE(r.getRequestInfo().success.EvaluateResultCode(0));
    EXPECT_FALSE(r.getRequestInfo().success.EvaluateResultCode(1));
    // The record never goes to the root folder: the copy directory, else the private temporary
    // folder's "Updates".
    EXPECT_EQ(r.getRequestInfo().recordFolder,
              platform::hostPath("~/Library/Caches/com.Velmora.VornPresentationUpdater/Updates"));
    auto info = sample();
    info.copyDirectory = "/u/Updates";
    EXPECT_EQ(demalu::DemaluRequest(info).getRequestInfo().recordFolder, "/u/Updates");
}

TEST(Request, EveryRequiredTextAndOneOperationMakeItValid) {
    using Field = std::string demalu::RequestInfo::*;
    const Field required[] = {&demalu::RequestInfo::bu,        &demalu::RequestInfo::appName,
                              &demalu::RequestInfo::appVersion, &demalu::RequestInfo::brand,
                              &demalu::RequestInfo::prodName,  &demalu::RequestInfo::prodVersion,
                              &demalu::RequestInfo::prodExt,   &demalu::RequestInfo::osFlag,
                              &demalu::RequestInfo::osBit,     &demalu::RequestInfo::publicKey};
    EXPECT_TRUE(demalu::DemaluRequest(sample()).isValid());
    for (Field f : required) {
        auto info = sample();
        info.*f = "";
        EXPECT_FALSE(demalu::DemaluRequest(info).isValid());
    }
    auto optional = sample();
    optional.uid.clear();
    optional.serverHost.clear();
    EXPECT_TRUE(demalu::DemaluRequest(optional).isValid());
    auto none = sample();
    none.download = none.execute = none.check = false;
    EXPECT_EQ(demalu::DemaluRequest(none).invalidReason(), "operation");
    none.check = true;
    EXPECT_TRUE(demalu::DemaluRequest(none).isValid());
}

TEST(ResultCodeSets, TextsAndMembership) {
    using S = demalu::ResultCodeSet;
    struct Case {
        std::string text;
        bool accepted;
        S::SetType type;
        std::vector<int> in, out;
    } cases[] = {
        {"0", true, S::kEqual, {0}, {1, -1}},
        {"1..255", true, S::kRange, {1, 255}, {0, 256}},
        {"5..", true, S::kEqual, {5}, {6}},
        {">0", true, S::kGreater, {1, 1000}, {0, -1}},
        {"<-1", true, S::kLess, {-2}, {-1, 0}},
        {"7x", true, S::kEqual, {7}, {8}},
        {"10..5", true, S::kRange, {}, {5, 7, 10}},
        {">", false, S::kEmpty, {}, {0}},
        {"abc", false, S::kEmpty, {}, {0}},
        {"", false, S::kEmpty, {}, {0}},
        {"-1", false, S::kEmpty, {}, {-1}},
    };
    for (const auto& c : cases) {
        S set;
        EXPECT_EQ(S::parse(c.text, set), c.accepted) << c.text;
        EXPECT_EQ(set.GetSetType(), c.type) << c.text;
        for (int code : c.in) EXPECT_TRUE(set.EvaluateResultCode(code)) << c.text << " " << code;
        for (int code : c.out) EXPECT_FALSE(set.EvaluateResultCode(code)) << c.text << " " << code;
    }
    S kept(S::kEqual, 3);
    EXPECT_FALSE(S::parse("x", kept));
    EXPECT_TRUE(kept.EvaluateResultCode(3));
}

TEST(ResultCodes, EngineResultsBecomeUpdaterCodes) {
    using namespace demalu::IPC;
    const int check[][2] = {{0, 17}, {1, 7}, {2, 0}, {3, 18}, {4, 16}, {99, 16}};
    for (auto [in, out] : check) EXPECT_EQ(checkCode(in), out) << in;
    const int download[][2] = {{0, 1}, {1, 13}, {2, 0}, {3, 7}, {4, 5}, {5, 2}, {6, 2}, {7, 2}};
    for (auto [in, out] : download) EXPECT_EQ(downloadCode(in), out) << in;
    const int install[][2] = {{0, 3}, {1, 6}, {2, 15}, {3, 4}, {4, 4}, {5, 14}, {6, 8},
                              {7, 11}, {8, 11}, {9, 11}, {10, 4}, {11, 4}, {-1, 4}};
    for (auto [in, out] : install) EXPECT_EQ(installCode(in), out) << in;
}

}  // namespace
