// Server names, query, local locations and result codes of one request.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/IPC.h"
#include "Mac/VornMgrUpdater/ResultCodeSet.h"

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
    ::setenv("TMPDIR", "/var/tmp/", 1);
    auto info = sample();
    demalu::DemaluRequest r(info);
    EXPECT_EQ(r.createDownloadLocation(), "brand/bu/app/1.2/pkg/3.4/10.14/64/pkg.zip");
    EXPECT_EQ(r.createQueryStringParameters(),
              "?dlu.uv=4.0.00&dlu.han=app&dlu.hav=1.2&dlu.hpn=pkg&dlu.hpv=3.4&dlu.hpe=zip&dlu.uos=10.14&dlu.ubi=64&dlu.uid=ab");
    EXPECT_EQ(r.createTargetFileName(), "Pkg_3.4.Zip");
    EXPECT_EQ(r.createTargetPath(), "/var/tmp/App/Updater/Pkg_3.4.Zip");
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
    EXPECT_EQ(demalu::DemaluRequest(sample()).createTargetPath(), "/tmp/App/Updater/Pkg_3.4.Zip");
}

TEST(Request, DefaultsFilledInByTheRequest) {
    demalu::DemaluRequest r(sample());
    EXPECT_EQ(r.getRequestInfo().serverHost, "updates.velmora.com");
    EXPECT_TRUE(r.getRequestInfo().success.EvaluateResultCode(0));
    EXPECT_FALSE(r.getRequestInfo().success.EvaluateResultCode(1));
    // The record never goes to the root folder: the copy directory, else the temporary "Updates".
    EXPECT_EQ(r.getRequestInfo().recordFolder, "/tmp/Updates");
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
