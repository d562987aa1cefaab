// The tool's command line: key/value pairs, the caller's one-text form, and the launcher's split.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Mac/VornMgrUpdater/CommandLineParser.h"
#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/Process.h"
#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "platform/core/Bundle.h"
#include "support/TempRoot.h"

namespace {

struct Parsed {
    bool complete;
    demalu::RequestInfo info;
};

Parsed parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    updater::option::CommandLineStream stream(static_cast<int>(argv.size()), argv.data());
    Parsed p{};
    p.complete = updater::option::deserialize(stream, p.info, updater::CommandLineParser());
    return p;
}

const std::vector<std::string> kComplete = {"/brand", "B", "/bu", "U", "/appName", "A", "/appVersion", "1",
                                            "/prodName", "P", "/prodVersion", "2", "/prodExt", "zip",
                                            "/osFlag", "10", "/osBit", "64", "/publicKey", "/k.pem"};

std::vector<std::string> with(std::vector<std::string> more) {
    auto all = kComplete;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(CommandLine, FlagsDecideTheOperationAndTheRequestsValidity) {
    struct Case {
        std::vector<std::string> flags;
        bool check, download, execute, valid;
    } cases[] = {
        {{}, false, true, true, true},
        {{"/check", "1", "/download", "1", "/execute", "1"}, true, true, true, true},
        {{"/download", "0", "/execute", "1"}, false, false, true, true},
        {{"/download", "0", "/execute", "0"}, false, false, false, false},
        {{"/download", "0", "/execute", "0", "/check", "1"}, true, false, false, true},
        {{"/download", "true"}, false, false, true, true},
        {{"/download", "yes", "/execute", ""}, false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto p = parse(with(c.flags));
        EXPECT_TRUE(p.complete);
        EXPECT_EQ(p.info.check, c.check);
        EXPECT_EQ(p.info.download, c.download);
        EXPECT_EQ(p.info.execute, c.execute);
        EXPECT_EQ(demalu::DemaluRequest(p.info).isValid(), c.valid) << ::testing::PrintToString(c.flags);
    }
}

TEST(CommandLine, ParsingStopsAtTheFirstRefusedPairAndKeepsWhatCameBefore) {
    auto p = parse({"/brand", "B", "/unknown", "x", "/bu", "U"});
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.info.brand, "B");
    EXPECT_EQ(p.info.bu, "");

    p = parse({"/brand", "B", "/success", "abc", "/bu", "U"});
    EXPECT_FALSE(p.complete);
    EXPECT_TRUE(p.info.success.Empty());
    EXPECT_EQ(p.info.bu, "");

    p = parse({"/Brand", "B"});  // keys are case-sensitive
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.info.brand, "");
}

TEST(CommandLine, NumbersAreReadLikeStreamExtraction) {
    struct Case {
        std::string value;
        std::uint32_t expected;
        bool goesOn;
    } cases[] = {{"12", 12, true}, {"12abc", 12, true}, {"  7", 7, true}, {"abc", 0, false},
                 {"-3", 0, false}, {"4294967296", 0, false}, {"4294967295", 4294967295u, true}};
    for (const auto& c : cases) {
        const auto p = parse({"/messageId", c.value, "/brand", "after"});
        EXPECT_EQ(p.info.messageId, c.expected) << c.value;
        EXPECT_EQ(p.complete, c.goesOn) << c.value;
        EXPECT_EQ(p.info.brand, c.goesOn ? "after" : "") << c.value;
    }
    const auto w = parse({"/window", "18446744073709551615", "/contextId", "9"});
    EXPECT_EQ(w.info.window, 18446744073709551615ull);
    EXPECT_EQ(w.info.contextId, 9u);
}

TEST(CommandLine, RepeatedKeysAndLoneLastKey) {
    const auto p = parse({"/queryString", "a=1", "/brand", "X", "/queryString", "b=2", "/brand", "Y", "/bu"});
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.info.queryStrings, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(p.info.brand, "Y");
    EXPECT_EQ(p.info.bu, "");
}

TEST(CommandLine, ResultCodeSetOptionsAreParsed) {
    const auto p = parse({"/success", "0..255", "/failure", ">0", "/cancel", "2"});
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.info.success.GetSetType(), demalu::ResultCodeSet::kRange);
    EXPECT_TRUE(p.info.failure.EvaluateResultCode(3));
    EXPECT_TRUE(p.info.cancel.EvaluateResultCode(2));
}

TEST(CommandLine, ThePublicKeyDefaultsToTheBundlesResource) {
    TempRoot root;
    const std::string bundle = root.path() + "/VornPresentationUpdater.app";
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    platform::Bundle empty(bundle);
    demalu::RequestInfo info;
    updater::fillDefaultPublicKey(info, empty);
    EXPECT_EQ(info.publicKey, "");

    std::ofstream(bundle + "/Contents/Resources/Velmora Updater Public Key.pem") << "key";
    platform::Bundle withKey(bundle);
    updater::fillDefaultPublicKey(info, withKey);
    EXPECT_EQ(info.publicKey, bundle + "/Contents/Resources/Velmora Updater Public Key.pem");
    info.publicKey = "/given.pem";
    updater::fillDefaultPublicKey(info, withKey);
    EXPECT_EQ(info.publicKey, "/given.pem");
}

TEST(CommandLine, EveryValueTheSessionPassesComesOutOfTheLaunchersSplitUnchanged) {
    struct Case {
        std::string value;
        bool passes;
    } cases[] = {
        {"plain", true},       {"two words", true},  {" lead", true},    {"trail ", true},  {"a  b", true},
        {" ", true},           {"a\tb", true},       {"\ta b", true},    {"\tx", false},    {"x\t", false},
        {"\t", false},         {"a\"b", false},      {"\"q\"", false},   {"", false},       {"/opt", false},
        {"C:/x y", true},
    };
    for (const auto& c : cases) {
        Velmora::VDeviceMgr::VUpdater::VDemaluSession session;
        session.SetParameter("prodName", c.value);
        std::string problem;
        EXPECT_EQ(session.CanPassParameters(&problem), c.passes) << "[" << c.value << "] " << problem;
        if (c.passes) {
            EXPECT_EQ(demalu::splitArgumentText(session.GetCommandLineArguments()),
                      (std::vector<std::string>{"/prodName", c.value}))
                << "[" << c.value << "]";
        }
    }
}

TEST(CommandLine, TheCallersTextSurvivesTheLaunchersSplit) {
    Velmora::VDeviceMgr::VUpdater::VDemaluSession session;
    session.SetParameter("prodName", "Vorn Presentation");
    session.SetParameter("brand", "velmora");
    session.SetParameter("check", "1");
    session.SetParameter("uid", "");  // cannot travel: left out
    session.SetParameter("queryString", std::vector<std::string>{"b=2", "a=1"});
    const std::string text = session.GetCommandLineArguments();
    EXPECT_EQ(text, "/brand velmora /check 1 /prodName \"Vorn Presentation\" /queryString b=2 /queryString a=1 ");

    const auto args = demalu::splitArgumentText(text);
    EXPECT_EQ(args, (std::vector<std::string>{"/brand", "velmora", "/check", "1", "/prodName", "Vorn Presentation",
                                              "/queryString", "b=2", "/queryString", "a=1"}));
    const auto p = parse(args);
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.info.prodName, "Vorn Presentation");
    EXPECT_TRUE(p.info.check);
    EXPECT_EQ(p.info.queryStrings, (std::vector<std::string>{"b=2", "a=1"}));
}

}  // namespace
