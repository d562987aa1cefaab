// The updater framework of the application: versions, package descriptions, the tool's command
// line, the pending and history records and the manager's sessions and install chains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "Mac/VornMgrUpdater/Process.h"
#include "Updates/CSoftwareUpdaterMgr.h"
#include "Updates/CompareVersion.h"
#include "Updates/PathUtils.h"
#include "Updates/VExternalSoftwareUpdater.h"
#include "platform/core/Bundle.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RaisedRights.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/LogCapture.h"
#include "support/SharedFolderSwapper.h"
#include "support/TempRoot.h"

namespace update_records_tests {

namespace fs = std::filesystem;
using namespace Velmora::VDeviceMgr::VUpdater;
using Records::PendingUpdates::PendingUpdates;
using Record = Records::PendingUpdates::tagOfRecord;
using Velmora::Utils::String::CompareVersion::CompareVersion;

// The application installed in its regular folder (so its updates folder is beside it), and every
// start of the updater tool recorded instead of made.
class UpdaterFramework : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = platform::hostPath("/Library/Application Support/Velmora.localized/Velmora Presentation.localized");
        const std::string app = folder + "/Velmora Presentation.app";
        fs::create_directories(app + "/Contents");
        platform::writePropertyList(app + "/Contents/Info.plist",
                                    platform::Value(platform::Value::Dictionary{{"CFBundleShortVersionString", "1.61"},
                                                                                {"CFBundleVersion", "7"}}));
        platform::Bundle::setMain(platform::Bundle::atPath(app));
        updates = folder + "/Updates";
        fs::create_directories(updates);
        VExternalSoftwareUpdater::setLauncherForTesting([this](const std::string& path, const std::string& args) {
            launches.push_back({path, demalu::splitArgumentText(args)});
            return toolStarts;
        });
    }
    void TearDown() override {
        VExternalSoftwareUpdater::setLauncherForTesting(nullptr);
        platform::Bundle::setMain(nullptr);
    }
    // The value of an option in a recorded launch ("" when absent).
    static std::string option(const std::vector<std::string>& args, const std::string& key) {
        for (std::size_t i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == "/" + key) return args[i + 1];
        return {};
    }
    struct Launch {
        std::string path;
        std::vector<std::string> args;
    };

    TempRoot root;
    std::string folder, updates;
    std::vector<Launch> launches;
    bool toolStarts = true;
};

TEST(UpdateVersions, CompareAsNumbersPartByPart) {
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"1.60", "1.60", 0},   {"1.60", "1.61", -1},   {"1.61", "1.60", 1},     {"1.9", "1.10", -1},
        {"10", "9.99", 1},     {"1.0.0", "1", 0},      {"1.0.1", "1", 1},       {"1.2.3-45", "1.2.3.44", 1},
        {"", "", 0},           {"", "0.0", 0},         {"", "1", -1},           {"1.01", "1.1", 0},
        {"1.2a", "1.2", 0},    {"1.b", "1.0", 0},      {"2.1-7", "2.1.7", 0},   {"1-2-3", "1.2", 0},
        {"1..2", "1.0.2", 0},  {"1-2.-3", "1.2.99", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(Velmora::Utils::String::CompareVersion::SplitVersion("1-2-3", '.'),
              (std::vector<std::string>{"1", "2-3"}));
}

TEST_F(UpdaterFramework, DescriptionsNameTheirPackages) {
    using namespace Package;
    CVDeviceFirmwarePackageDescription fw(0x2B1F, 0x1A2B, "01.02.0034"), low(0x1F, 0, "");
    EXPECT_EQ(fw.GetProductName(), "2b1f_fw");
    EXPECT_EQ(fw.GetUniquePackageIdentifier(), "00001a2b");
    EXPECT_EQ(low.GetProductName(), "001f_fw");
    EXPECT_EQ(low.GetUniquePackageIdentifier(), "");
    EXPECT_EQ(low.GetProductVersion(), "");
    EXPECT_EQ(fw.GetPackageRank(), -1);
    // The running application's version comes from its bundle.
    EXPECT_EQ(CVornMgrPackagePackageDescription("").GetProductVersion(), "1.61-7");
    EXPECT_EQ(CVornMgrPackagePackageDescription().GetApplicationVersion(), "1.61-7");
    EXPECT_EQ(CVDeviceImagePackageDescription(0x1A).GetProductName(), "1a_image");
    EXPECT_EQ(CVDeviceVideoPackageDescription(0x1A).GetProductName(), "001a_video");

    CVornMgrPackagePackageDescription app;
    CVornMgrFirstRunPackageDescription first;
    CVornMgrPortPackagePackageDescription portable;
    CVDeviceFirmwarePackageDescription otherUnit(0x2B1F, 0x1A2C, "01.02.0034"), highModel(0x12B1F, 0x1A2B, "01.02.0034");
    Record record;
    record.name = "vornpresenter";
    record.version = app.GetProductVersion();
    record.extension = "dmg";
    CPendingPackageDescription pending(record);
    EXPECT_TRUE(app.Compare(&app));
    EXPECT_TRUE(fw.Compare(&fw));
    EXPECT_TRUE(app.Compare(static_cast<const IComparable*>(static_cast<const ISoftwarePackageDescription*>(
        std::make_shared<CVornMgrPackagePackageDescription>().get()))));
    EXPECT_FALSE(app.Compare(&first));
    EXPECT_FALSE(app.Compare(&portable));
    EXPECT_FALSE(portable.Compare(&app));
    EXPECT_FALSE(fw.Compare(&otherUnit));
    EXPECT_FALSE(fw.Compare(&highModel));
    EXPECT_FALSE(pending.Compare(&app));
    EXPECT_FALSE(app.Compare(nullptr));
}

TEST(ApplicationBundle, GivesTheVersionTheUpdateServerAndTheRecordsKnow) {
    platform::Bundle::setMain(
        platform::Bundle::atPath(build_paths::sourceDir() + "/resources/Velmora Presentation.app"));
    EXPECT_EQ(platform::Bundle::main().shortVersionString(), "1.60");
    EXPECT_EQ(platform::Bundle::main().version(), "92");
    EXPECT_EQ(Package::CVornMgrPackagePackageDescription().GetProductVersion(), "1.60-92");
    EXPECT_EQ(Package::CVornMgrFirstRunPackageDescription().GetApplicationVersion(), "1.60-92");
    platform::Bundle::setMain(nullptr);
}

TEST_F(UpdaterFramework, TheSessionWritesEveryValueAsOneArgument) {
    auto session = VDemaluSession::CreateInstance(12);
    EXPECT_EQ(session->GetUpdaterPath(), folder + "/VornPresentationUpdater.app");
    session->SetProduct("vornpresenter", "1.61 beta", "dmg");
    session->SetParameter("cancel", "", true);
    session->SetParameter("cancel", "2");
    session->SetParameter("cancel", "", true);
    session->SetApplication("vornpresenter", "1.61-7");
    session->SetParameter("queryString", std::vector<std::string>{"c=3", "a=1", "b=2"});
    session->SetParameter("check", "0");
    session->SetBrand("velmora");
    session->SetBusinessName("larkspire");
    const auto args = demalu::splitArgumentText(session->GetCommandLineArguments());
    const std::vector<std::string> expected{
        "/appName", "vornpresenter", "/appVersion", "1.61-7", "/brand", "velmora",   "/bu",          "larkspire",
        "/cancel",  "2",             "/check",      "0",      "/contextId", "12",    "/osBit",       "64",
        "/osFlag",  "0.0",           "/prodExt",    "dmg",    "/prodName", "vornpresenter", "/prodVersion", "1.61 beta",
        "/queryString", "c=3",       "/queryString", "a=1",   "/queryString", "b=2"};
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(session->CanPassParameters(nullptr));
}

TEST_F(UpdaterFramework, AValueThatCouldAddOrShiftOptionsStartsNoTool) {
    struct Case {
        const char* version;
        bool starts;
    } cases[] = {
        {"1.62", true},
        {"", false},                                  // would pair every later key with the wrong value
        {"1\" /publicKey \"/tmp/k.pem", false},      // would add an option
        {"/serverHost", false},
        {"/serverHost evil.example", false},
        {"1.62 /publicKey x", true},                  // one quoted argument: harmless
    };
    for (const auto& c : cases) {
        launches.clear();
        std::shared_ptr<VDemaluSession> session = VDemaluSession::CreateInstance(1);
        session->SetProduct("vornpresenter", c.version, "dmg");
        EXPECT_EQ(VExternalSoftwareUpdater(session).DownloadUpdate(), c.starts) << c.version;
        EXPECT_EQ(launches.size(), c.starts ? 1u : 0u) << c.version;
        if (c.starts) {
            EXPECT_EQ(option(launches[0].args, "prodVersion"), c.version);
        }
    }
    // The updates folder (with blanks) replaces the package's target folder.
    EXPECT_EQ(option(launches[0].args, "copyDirectory"), updates);
    EXPECT_FALSE(VExternalSoftwareUpdater(nullptr).CheckUpdate());
}

TEST_F(UpdaterFramework, SystemVersionAndUpdatesFolder) {
    const std::string longest = std::string(29, '1') + ".15";  // 32 characters
    struct Case {
        std::string productVersion;
        std::string flag;
    } cases[] = {{"10.15", "10.15"},  {"10.15.7", "10.15.7"}, {"11", "0.0"},
                 {" 12.6\t", "12.6"}, {"1.2.3.4", "0.0"},     {"10.", "0.0"},
                 {".10", "0.0"},      {"10..15", "0.0"},      {"10.15a", "0.0"},
                 {"", "0.0"},         {longest, longest},     {"1" + longest, "0.0"}};
    fs::create_directories(platform::hostPath("/System/Library/CoreServices"));
    for (const auto& c : cases) {
        platform::writePropertyList(platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
                                    platform::Value(platform::Value::Dictionary{{"ProductVersion", c.productVersion}}));
        EXPECT_EQ(OsFlag::OsFlagFromSystem(), c.flag) << c.productVersion;
    }
    EXPECT_EQ(PathUtils::GetUpdatesFolder(), updates);
    // Run from elsewhere: the user's own cache folder, never the temporary folder others can write.
    const std::string elsewhere = root.path() + "/build/Velmora Presentation.app";
    fs::create_directories(elsewhere);
    platform::Bundle::setMain(platform::Bundle::atPath(elsewhere));
    ::setenv("TMPDIR", (root.path() + "/tmp/").c_str(), 1);
    EXPECT_EQ(PathUtils::GetUpdatesFolder(),
              platform::hostPath("~/Library/Caches/com.velmora.presenter/Updates"));
    ::unsetenv("TMPDIR");
}

TEST_F(UpdaterFramework, PendingRecordsKeepTheirKeyOrderAndValues) {
    PendingUpdates records(updates + "/PendingUpdates.xml");
    Record a;
    a.name = "vornpresenter";
    a.version = "1.61";
    a.extension = "dmg";
    a.path = "/p";
    a.rank = 0xFFFFFFFFu;
    EXPECT_TRUE(records.InsertRecord(a, false));
    EXPECT_FALSE(records.InsertRecord(a, false));
    Record b = a;
    b.packageIdentifier = "00001a2b";
    Record c = a;
    c.name = "Vornpresenter";
    EXPECT_TRUE(records.InsertRecord(b, false));
    EXPECT_TRUE(records.InsertRecord(c, false));
    Record overwrite = a;
    overwrite.path.clear();
    overwrite.status = 2;
    EXPECT_TRUE(records.InsertRecord(overwrite, true));

    PendingUpdates again(records.path());
    Record read;
    ASSERT_TRUE(again.FirstRecord(read));
    EXPECT_EQ(read.path, "/p");
    EXPECT_EQ(read.status, 2);
    EXPECT_EQ(read.rank, 0xFFFFFFFFu);
    int count = 1;
    while (again.NextRecord(read)) ++count;
    EXPECT_EQ(count, 3);
    const std::string text = readFileText(records.path());
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pending>\n    <request name=\"vornpresenter\" "
                         "version=\"1.61\" extension=\"dmg\" flavor=\"\" mp=\"\" result=\"0\" rank=\"-1\" status=\"2\" "
                         "attempt=\"0\" path=\"/p\" force=\"0\" packageIdentifier=\"\" />",
                         0),
              0u)
        << text;
    // Eleven attributes for a record without path and result-code sets.
    EXPECT_NE(text.find("<request name=\"Vornpresenter\" version=\"1.61\" extension=\"dmg\" flavor=\"\" mp=\"\" "
                        "result=\"0\" rank=\"-1\" status=\"0\" attempt=\"0\" path=\"/p\""),
              std::string::npos);

    // Hand-edited force values; a missing file is written again from memory.
    EXPECT_TRUE(again.ModifyRecord([](const Record& r) { return r.name == "Vornpresenter"; },
                                   [](Record& r) { r.force = true; }));
    EXPECT_FALSE(again.ModifyRecord([](const Record&) { return false; }, [](Record& r) { r.force = true; }));
    fs::remove(records.path());
    EXPECT_TRUE(again.RemoveRecord([](const Record& r) { return !r.packageIdentifier.empty(); }));
    PendingUpdates third(records.path());
    EXPECT_TRUE(third.FirstRecord(read));
    EXPECT_FALSE(third.FirstRecord(read, [](const Record& r) { return !r.packageIdentifier.empty(); }));
    for (const auto& [value, force] : std::vector<std::pair<const char*, bool>>{{"yes", true}, {"no", false}, {"1", true}}) {
        std::ofstream(records.path()) << "<pending><request name=\"x\" force=\"" << value << "\"/></pending>";
        PendingUpdates edited(records.path());
        ASSERT_TRUE(edited.FirstRecord(read));
        EXPECT_EQ(read.force, force) << value;
    }
}

// A record file nested deeper than any the program writes is damaged, as one that does not parse:
// removing its record or saving it again would recurse or write once per level per level.
TEST_F(UpdaterFramework, PendingRecordsNestedDeeperThanAnyRecordFileAreDamaged) {
    for (const auto& [levels, read] : std::vector<std::pair<int, bool>>{{16, true}, {17, false}}) {
        SCOPED_TRACE(levels);
        std::string inner;
        for (int level = 3; level <= levels; ++level) inner = "<x>" + inner + "</x>";
        fs::create_directories(updates);
        std::ofstream(updates + "/PendingUpdates.xml", std::ios::trunc)
            << "<pending><request name=\"a\"/><request name=\"b\">" << inner << "</request></pending>";
        PendingUpdates records(updates + "/PendingUpdates.xml");
        Record first;
        EXPECT_EQ(records.FirstRecord(first), read);
        EXPECT_EQ(records.RemoveRecord([](const Record& r) { return r.name == "b"; }), read);
    }
}

// Restoring, skipping and clearing the records walk the file once and save it once, however many
// records they change; a restored record goes where writing it back by its key puts it (the first
// element of that key).
TEST_F(UpdaterFramework, PassesOverAllPendingRecordsSaveTheFileOnce) {
    struct Case {
        const char* pass;
        std::function<std::uint32_t(CSoftwareUpdaterMgr&)> run;
        std::uint32_t answer;
        std::vector<std::pair<int, const char*>> left;  // status and path of each record left
    } cases[] = {
        {"restore",
         [](CSoftwareUpdaterMgr& m) {
             m.RestorePendingUpdates();
             return 0u;
         },
         0,
         {{0, "/dup"}, {0, "/b"}, {0, "/c"}, {2, "/dup"}}},
        {"skip", [](CSoftwareUpdaterMgr& m) { return m.SkipPendingPackages(); }, 4, {}},
        {"shut down",
         [](CSoftwareUpdaterMgr& m) {
             m.pending();
             m.ShutDown(true);
             return 0u;
         },
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        std::ofstream(updates + "/PendingUpdates.xml", std::ios::trunc)
            << "<pending><request name=\"a\" status=\"1\" path=\"/a\"/><request name=\"b\" path=\"/b\"/>"
               "<request name=\"c\" status=\"2\" path=\"/c\"/><request name=\"a\" status=\"2\" "
               "path=\"/dup\"/>"
               "</pending>";
        CSoftwareUpdaterMgr mgr("u");
        EXPECT_EQ(c.run(mgr), c.answer);
        EXPECT_EQ(mgr.pending().saves(), 1u);
        PendingUpdates again(updates + "/PendingUpdates.xml");
        std::vector<std::pair<int, std::string>> left;
        Record r;
        for (bool more = again.FirstRecord(r); more; more = again.NextRecord(r))
            left.emplace_back(r.status, r.path);
        EXPECT_EQ(left, (std::vector<std::pair<int, std::string>>(c.left.begin(), c.left.end())));
    }
}

// A record file of more records than downloads ever leave is kept aside, with a line, and the
// records start empty; one at the bound is read whole.
TEST_F(UpdaterFramework, APendingFileOfTooManyRecordsIsKeptAside) {
    const std::string path = updates + "/PendingUpdates.xml";
    for (const std::size_t count : {PendingUpdates::kMaxRecords, PendingUpdates::kMaxRecords + 1}) {
        SCOPED_TRACE(count);
        std::string text = "<pending>";
        for (std::size_t i = 0; i < count; ++i) text += "<request name=\"p" + std::to_string(i) + "\"/>";
        text += "</pending>";
        std::ofstream(path, std::ios::trunc) << text;
        LogCapture log;
        PendingUpdates records(path);
        std::size_t read = 0;
        Record r;
        for (bool more = records.FirstRecord(r); more; more = records.NextRecord(r)) ++read;
        const bool kept = count > PendingUpdates::kMaxRecords;
        EXPECT_EQ(read, kept ? 0u : count);
        EXPECT_EQ(log.count("holds more than 1024 records; kept as PendingUpdates.xml.toomany"),
                  kept ? 1u : 0u);
        EXPECT_EQ(fs::exists(path + ".toomany") && readFileText(path + ".toomany") == text, kept);
        if (!kept) continue;
        // The next record starts a new file.
        r.name = "new";
        EXPECT_TRUE(records.InsertRecord(r, false));
        const std::string fresh = readFileText(path);
        EXPECT_NE(fresh.find("<request name=\"new\""), std::string::npos) << fresh;
        EXPECT_EQ(fresh.find("<request"), fresh.rfind("<request")) << fresh;
        fs::remove(path + ".toomany");
    }
}

// A record file of too many records never takes the place of one kept aside before: it goes to the
// next free name. With every name taken it cannot be moved: that is told, the records read as
// damaged, and no save writes over the file.
TEST_F(UpdaterFramework, ATooLargePendingFileReplacesNothingAndStaysWhenItCannotBeMoved) {
    const std::string path = updates + "/PendingUpdates.xml";
    std::string text = "<pending>";
    for (std::size_t i = 0; i <= PendingUpdates::kMaxRecords; ++i) text += "<request name=\"p" + std::to_string(i) + "\"/>";
    text += "</pending>";
    // Whether taking every record saved the file.
    const auto popAll = [&] {
        PendingUpdates records(path);
        std::vector<Record> popped;
        return records.PopAll(popped);
    };

    std::ofstream(path + ".toomany") << "kept before";
    std::ofstream(path, std::ios::trunc) << text;
    {
        LogCapture log;
        EXPECT_TRUE(popAll());
        EXPECT_EQ(log.count("kept as PendingUpdates.xml.toomany-2"), 1u);
    }
    EXPECT_EQ(readFileText(path + ".toomany"), "kept before");
    EXPECT_TRUE(readFileText(path + ".toomany-2") == text) << "not kept whole";

    for (int n = 3; n < 1000; ++n) std::ofstream(path + ".toomany-" + std::to_string(n)) << "taken";
    std::ofstream(path, std::ios::trunc) << text;
    {
        LogCapture log;
        EXPECT_FALSE(popAll()) << "the records of a file that could not be moved were saved";
        EXPECT_EQ(log.count("holds more than 1024 records and cannot be moved aside"), 1u);
    }
    EXPECT_TRUE(readFileText(path) == text) << "the file that could not be moved was written over";
    EXPECT_EQ(readFileText(path + ".toomany-999"), "taken");
}

TEST_F(UpdaterFramework, PopReportsAFailedSave) {
    PendingUpdates records(updates + "/PendingUpdates.xml");
    Record a;
    a.name = "x";
    ASSERT_TRUE(records.InsertRecord(a, false));
    fs::remove(records.path());
    fs::create_directory(records.path());  // no longer writable as a file
    Record popped;
    EXPECT_FALSE(records.PopRecord(popped));
    EXPECT_EQ(popped.name, "x");
    EXPECT_FALSE(records.PopRecord(popped));
}

TEST_F(UpdaterFramework, HistoryEntriesAndItsSizeLimit) {
    const std::string path = updates + "/PackageHistory.log";
    {
        Records::PackageHistory history(path);
        EXPECT_TRUE(history.AppendHistory(1, "vornpresenter", "1.61-7", "p", "p", true, 1, 0, true));
        EXPECT_EQ(readFileText(path), "");
        EXPECT_TRUE(history.AppendHistory(1, "vornpresenter", "1.61-7", "p", "p", true, 1, 2, true));
        EXPECT_TRUE(history.AppendHistory(1, "a", "b", "c", "c", false, 4, 14, false));
    }
    const std::string text = readFileText(path);
    const auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 24u);
    EXPECT_EQ(lines[1], " \tvornpresenter \t1.61-7 \tp \tp \tAutomaticRequest \tDownloadUpdate (1) \tDownloadFailure (2) \tcompleted");
    EXPECT_EQ(lines[3], " \ta \tb \tc \tc \tManualRequest \t(4) \tInstallRequiresElevation(14) ");
    EXPECT_EQ(Records::PackageHistory::ConvertUpdaterResultToString(4), "InstallFailure (4)");
    EXPECT_EQ(Records::PackageHistory::ConvertUpdaterResultToString(9), "(9)");

    // Past the limit the oldest entries go, whole.
    Records::PackageHistory history(path);
    const std::string longName(2000, 'n');
    for (int i = 0; i < 700; ++i) history.AppendHistory(1, longName, "v", "p", "p", true, 1, 1, true);
    const std::string kept = readFileText(path);
    EXPECT_LE(kept.size(), static_cast<std::size_t>(Records::PackageHistory::kMaxBytes));
    EXPECT_GT(kept.size(), static_cast<std::size_t>(Records::PackageHistory::kMaxBytes) - 3000);
    EXPECT_NE(kept.compare(0, 2, " \t"), 0);
    EXPECT_EQ(kept.compare(kept.size() - 1, 1, "\n"), 0);
    EXPECT_EQ(kept[24], '\n');
}

// The history trims itself into a new file renamed over it; whatever another process of the user put
// at a predictable name beside the log is neither followed nor opened. A reader holds the pipe open,
// so a write into it would not block but show.
TEST_F(UpdaterFramework, TrimmingTheHistoryLeavesWhatLiesAtTheOldTrimNameAlone) {
    const std::string path = updates + "/PackageHistory.log", trim = path + ".trim";
    const std::string victim = folder + "/victim.txt";
    std::string entries;
    const std::string entry = "Mon Jan  1 00:00:00 2026\n \t" + std::string(2000, 'n') + " \tcompleted\n";
    while (entries.size() <= static_cast<std::size_t>(Records::PackageHistory::kMaxBytes)) entries += entry;
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe at the trim name" : "a link to another file at the trim name");
        fs::create_directories(updates);
        fs::remove(trim);
        std::ofstream(path, std::ios::trunc) << entries;
        std::ofstream(victim, std::ios::trunc) << "kept";
        int reader = -1;
        if (pipe) {
            ASSERT_EQ(::mkfifo(trim.c_str(), 0600), 0);
            reader = ::open(trim.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ::fcntl(reader, F_SETPIPE_SZ, 1 << 20);
        } else {
            fs::create_symlink(victim, trim);
        }
        { Records::PackageHistory history(path); }
        struct stat log {};
        ASSERT_EQ(::lstat(path.c_str(), &log), 0);
        EXPECT_TRUE(S_ISREG(log.st_mode));
        const std::string kept = readFileText(path);
        EXPECT_LE(kept.size(), static_cast<std::size_t>(Records::PackageHistory::kMaxBytes));
        EXPECT_TRUE(kept.rfind(entry, 0) == 0) << "the kept part starts with a whole entry";
        EXPECT_EQ(readFileText(victim), "kept");
        struct stat left {};
        ASSERT_EQ(::lstat(trim.c_str(), &left), 0);
        EXPECT_TRUE(pipe ? S_ISFIFO(left.st_mode) : S_ISLNK(left.st_mode));
        if (pipe) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0);
            ::close(reader);
        }
        for (const auto& e : fs::directory_iterator(updates))
            EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
}

// What another program of the user (or, for a run as root, anyone who could write the old shared
// folder) may leave where a record or the updates folder itself should be. Nothing is written
// through a link, no pipe holds the program, and each record is either kept (the entry in its place
// replaced) or its failure returned and logged.
TEST_F(UpdaterFramework, RecordsAndTheirFolderNeverWriteThroughWhatStandsInTheirPlace) {
    enum class Place { Pending, History, UpdatesFolder };
    struct Case {
        const char* name;
        Place place;
        PlantedEntry planted;
        bool kept;  // the record written and read back; otherwise the failure returned and logged
    } cases[] = {
        {"pending record: a link to another file", Place::Pending, PlantedEntry::LinkToFile, true},
        {"pending record: a link to a folder", Place::Pending, PlantedEntry::LinkToFolder, true},
        {"pending record: a pipe", Place::Pending, PlantedEntry::NamedPipe, true},
        {"pending record: a folder", Place::Pending, PlantedEntry::Folder, false},
        {"history: a link to another file", Place::History, PlantedEntry::LinkToFile, true},
        {"history: a link to a folder", Place::History, PlantedEntry::LinkToFolder, true},
        {"history: a pipe", Place::History, PlantedEntry::NamedPipe, true},
        {"history: a folder", Place::History, PlantedEntry::Folder, false},
        {"updates folder: a link to another file", Place::UpdatesFolder, PlantedEntry::LinkToFile, false},
        {"updates folder: a link to a folder", Place::UpdatesFolder, PlantedEntry::LinkToFolder, false},
        {"updates folder: a pipe", Place::UpdatesFolder, PlantedEntry::NamedPipe, false},
    };
    const std::string victim = folder + "/victim.txt", victimFolder = folder + "/victim-folder";
    const std::string pendingPath = updates + "/PendingUpdates.xml",
                      historyPath = updates + "/PackageHistory.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(updates);
        fs::remove_all(victimFolder);
        fs::create_directories(victimFolder);
        ::chmod(victimFolder.c_str(), 0755);
        std::ofstream(victim, std::ios::trunc) << "kept";
        ::chmod(victim.c_str(), 0644);
        if (c.place != Place::UpdatesFolder) fs::create_directories(updates);
        const std::string at = c.place == Place::Pending   ? pendingPath
                               : c.place == Place::History ? historyPath
                                                           : updates;
        ASSERT_TRUE(plantEntry(at, c.planted, victim, victimFolder));
        const PipeWatch watch(c.name, at);
        CapturedLog log;
        Record r;
        r.name = "vornpresenter";
        r.version = "1.62";
        r.extension = "dmg";
        bool written = false;
        if (c.place != Place::History) {
            PendingUpdates records(pendingPath);
            written = records.InsertRecord(r, false);
            PendingUpdates again(pendingPath);
            Record read;
            EXPECT_EQ(again.FirstRecord(read), c.kept);
        }
        if (c.place != Place::Pending) {
            Records::PackageHistory history(historyPath);
            written = history.AppendHistory(1, "vornpresenter", "1.61", "p", "p", true, 1, 1, true);
            if (c.kept) {
                EXPECT_NE(readFileText(historyPath).find("DownloadSuccess (1)"), std::string::npos);
            }
        }
        EXPECT_EQ(written, c.kept);
        EXPECT_FALSE(log.lines().empty()) << "what stood there is told";

        // The targets are as they were: contents, mode, nothing added.
        EXPECT_EQ(readFileText(victim), "kept");
        struct stat st {};
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        ASSERT_EQ(::stat(victimFolder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_TRUE(fs::is_empty(victimFolder));
        if (c.place != Place::UpdatesFolder) {
            ASSERT_EQ(::lstat(at.c_str(), &st), 0);
            EXPECT_EQ(S_ISREG(st.st_mode), c.kept) << "replaced by the record";
        }
    }
}

// A folder for the updates that is another user's is not used: its owner could swap a package
// after it was checked.
TEST_F(UpdaterFramework, AnUpdatesFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    ::chown(updates.c_str(), 65534, 65534);
    CapturedLog log;
    EXPECT_FALSE(PathUtils::OpenUpdatesFolder(updates).valid());
    EXPECT_TRUE(log.has("refusing the updates folder", "another user's"));
    PendingUpdates records(updates + "/PendingUpdates.xml");
    EXPECT_FALSE(records.InsertRecord(Record{}, false));
    EXPECT_FALSE(fs::exists(updates + "/PendingUpdates.xml"));
    ::chown(updates.c_str(), 0, 0);
    EXPECT_TRUE(PathUtils::OpenUpdatesFolder(updates).valid());
}

// The user's updates folder is reached from the home folder down, one folder at a time: a link on
// the way (to a folder where another account, or nobody, expects the records) or a folder of another
// account is refused with a line, and nothing is made or changed where it leads.
TEST_F(UpdaterFramework, TheUpdatesFolderIsReachedOnlyThroughTheUsersOwnFolders) {
    const std::string home = platform::hostPath("~");
    const std::string caches = home + "/Library/Caches", presenter = caches + "/com.velmora.presenter";
    const std::string userUpdates = presenter + "/Updates";
    const std::string victimFolder = root.path() + "/victim-folder";
    const FoldersInTheWay inTheWay{victimFolder};
    const auto linkTo = [&](const std::string& path) { inTheWay.linkAt(path); };
    const auto theirs = [&](const std::string& path) { inTheWay.otherAccountsAt(path, 0755); };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool opened;
        bool needsSecondAccount = false;
    } cases[] = {
        {"the user's own folders", [] {}, true},
        {"~/Library/Caches is a link", [&] { linkTo(caches); }, false},
        {"~/Library/Caches/com.velmora.presenter is a link", [&] { linkTo(presenter); }, false},
        {"~/Library is another account's", [&] { theirs(home + "/Library"); }, false, true},
        {"~/Library/Caches/com.velmora.presenter is another account's", [&] { theirs(presenter); }, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsSecondAccount && !inTheWay.otherAccountAvailable()) {
            std::cout << "skipped \"" << c.name << "\": needs root and the account nobody\n";
            continue;
        }
        fs::remove_all(home + "/Library");
        fs::remove_all(victimFolder);
        fs::create_directories(victimFolder);
        ::chmod(victimFolder.c_str(), 0755);
        std::ofstream(victimFolder + "/keep") << "kept";
        c.arrange();
        CapturedLog log;
        const auto fd = PathUtils::OpenUpdatesFolder(userUpdates);
        EXPECT_EQ(fd.valid(), c.opened);
        EXPECT_EQ(log.has("refusing the updates folder " + userUpdates), !c.opened)
            << testing::PrintToString(log.lines());
        if (c.opened) {
            struct stat st {};
            ASSERT_EQ(::lstat(userUpdates.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        // Where a link led, nothing was made and no mode changed.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(victimFolder))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"keep"});
        EXPECT_EQ(fs::status(victimFolder).permissions(), fs::perms(0755));
    }
}

TEST_F(UpdaterFramework, SessionsAreOnePerPackageAndNumberedFromOne) {
    CSoftwareUpdaterMgr mgr("uid-1");
    ASSERT_TRUE(mgr.DownloadFirmwarePackage(true, 0x4C2E1, 0xABCD, "01.02.0034", true, 7));
    EXPECT_FALSE(mgr.DownloadFirmwarePackage(true, 0x4C2E1, 0xABCD, "01.02.0034", true, 8));
    ASSERT_EQ(launches.size(), 1u);
    const auto& fw = launches[0].args;
    EXPECT_EQ(option(fw, "contextId"), "1");
    EXPECT_EQ(option(fw, "prodName"), "4c2e1_fw");
    EXPECT_EQ(option(fw, "packageIdentifier"), "0000abcd");
    EXPECT_EQ(option(fw, "messageId"), "0");
    EXPECT_EQ(option(fw, "cancel"), "2");
    EXPECT_EQ(option(fw, "uid"), "uid-1");
    EXPECT_EQ(option(fw, "skipElevated"), "");
    EXPECT_EQ(mgr.getUserVar(1), 7u);

    ASSERT_TRUE(mgr.DoAction(CSoftwareUpdaterMgr::DownloadInstallUpdateWithElevation,
                             std::make_shared<Package::CVornMgrPackagePackageDescription>(), true, true, 0, 0));
    EXPECT_EQ(option(launches[1].args, "messageId"), "2");
    EXPECT_EQ(option(launches[1].args, "skipElevated"), "");
    EXPECT_EQ(mgr.sessions().at(2).action, CSoftwareUpdaterMgr::DownloadInstallUpdate);
    mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::DownloadInstallUpdate, 2, 0, 0);
    ASSERT_TRUE(mgr.DownloadVornMgrPackage(true, true, 3, ""));
    EXPECT_EQ(option(launches[2].args, "contextId"), "3");
    EXPECT_EQ(option(launches[2].args, "skipElevated"), "1");

    // A tool that cannot start leaves no session behind: the same request can run again.
    toolStarts = false;
    EXPECT_TRUE(mgr.DownloadFirstRunPackage(true));
    EXPECT_FALSE(mgr.HasSession(4));
    toolStarts = true;
    EXPECT_TRUE(mgr.DownloadFirstRunPackage(true));
    EXPECT_EQ(option(launches.back().args, "check"), "1");
    // Its one answer ends the check session.
    EXPECT_EQ(mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::CheckUpdate, 5, 17, 0), "firstrun");
    EXPECT_FALSE(mgr.HasSession(5));
    EXPECT_EQ(mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::DownloadUpdate, 99, 1, 0), "");
}

TEST_F(UpdaterFramework, DownloadsBecomePendingRecordsByVersion) {
    CSoftwareUpdaterMgr mgr("u");
    auto download = [&](const std::string& version, bool automatic, int result) {
        mgr.DoAction(CSoftwareUpdaterMgr::DownloadUpdate,
                     std::make_shared<Package::CVDeviceFirmwarePackageDescription>(0x4C2E1, 0x5A17C0DE, version),
                     automatic, true, 0, 0);
        mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::DownloadUpdate, mgr.sessions().rbegin()->first,
                                static_cast<std::uint16_t>(result), 0);
    };
    download("1.61", true, 1);
    download("1.62", true, 1);  // replaces 1.61
    download("1.60", true, 1);  // older than what waits: nothing
    download("1.63", true, 2);  // failed: nothing
    std::string file;
    Record record;
    ASSERT_TRUE(mgr.CheckForPendingPackageOfType("4c2e1_fw", file, "5a17c0de", record));
    EXPECT_EQ(record.version, "1.62");
    EXPECT_EQ(file, "4c2e1_fw_1.62_5a17c0de.zip");
    EXPECT_EQ(record.success, "0");
    EXPECT_EQ(record.rank, 0xFFFFFFFFu);
    EXPECT_FALSE(mgr.CheckForPendingPackageOfType("4c2e1_fw", file, "5a17c0de", record, "1.61"));
    EXPECT_TRUE(mgr.sessions().empty());
    // Every result but "no update" is in the history.
    const std::string history = readFileText(updates + "/PackageHistory.log");
    EXPECT_NE(history.find("DownloadFailure (2) \tcompleted"), std::string::npos);

    EXPECT_TRUE(mgr.ClearPendingRecord(record));
    EXPECT_FALSE(mgr.CheckForPendingPackages());
}

TEST_F(UpdaterFramework, TheInstallChainsNeverLoopOnARecordTheyCannotMark) {
    CSoftwareUpdaterMgr mgr("u");
    auto& records = mgr.pending();
    Record firmware;
    firmware.name = "4c2e1_fw";
    firmware.version = "1.62";
    firmware.extension = "zip";
    firmware.rank = 0xFFFFFFFFu;
    firmware.packageIdentifier = "5a17c0de";
    firmware.force = true;
    ASSERT_TRUE(records.InsertRecord(firmware, false));
    Record app;
    app.name = "vornpresenter";
    app.version = "1.62";
    app.extension = "dmg";
    ASSERT_TRUE(records.InsertRecord(app, false));
    std::ofstream(updates + "/4c2e1_fw_1.62_5a17c0de.zip") << "zip";

    mgr.InstallPendingPackages();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(option(launches[0].args, "prodName"), "vornpresenter");
    EXPECT_EQ(option(launches[0].args, "execute"), "1");
    EXPECT_EQ(option(launches[0].args, "packageIdentifier"), "");
    std::string file;
    Record read;
    ASSERT_TRUE(mgr.CheckForPendingPackageOfType("vornpresenter", file, "", read));
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.attempt, 1);
    // The installation fails: the record is marked and the chain ends (the firmware record is not
    // handed to the tool, again and again).
    mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::InstallUpdate, 1, 4, 3);
    EXPECT_EQ(launches.size(), 1u);
    ASSERT_TRUE(mgr.CheckForPendingPackageOfType("vornpresenter", file, "", read));
    EXPECT_EQ(read.status, 2);
    EXPECT_EQ(read.result, 3u);
    // The forced firmware package keeps its file while its record waits.
    mgr.RemoveTemporaryFiles();
    EXPECT_TRUE(fs::exists(updates + "/4c2e1_fw_1.62_5a17c0de.zip"));
}

TEST_F(UpdaterFramework, AForcedApplicationDownloadIsInstalledWithoutAsking) {
    CSoftwareUpdaterMgr mgr("u");
    auto package = std::make_shared<Package::CVornMgrPackagePackageDescription>("1.70");
    mgr.DoAction(CSoftwareUpdaterMgr::DownloadUpdate, package, true, true, 0, 0);
    mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::DownloadUpdate, 1, 13, 0);
    mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::DownloadUpdate, 1, 1, 0);
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(option(launches[1].args, "messageId"), "1");
    EXPECT_EQ(option(launches[1].args, "prodVersion"), "1.70");
    EXPECT_TRUE(mgr.installRunning());
    mgr.ProcessUpdateResult(CSoftwareUpdaterMgr::InstallUpdate, 2, 3, 0);
    EXPECT_FALSE(mgr.installRunning());
    std::string file;
    Record read;
    EXPECT_FALSE(mgr.CheckForPendingPackageOfType("vornpresenter", file, "", read));
    EXPECT_EQ(launches.size(), 2u);
}

TEST_F(UpdaterFramework, TemporaryFilesGoOnlyWhenNothingWaits) {
    for (const char* name : {"PendingUpdates.xml", "PackageHistory.log", "vornpresenter_1.62.dmg", "x.zip",
                             "payload.manifest"})
        std::ofstream(updates + "/" + name) << "x";
    CSoftwareUpdaterMgr mgr("u");
    mgr.RemoveTemporaryFiles();
    for (const char* name : {"PendingUpdates.xml", "PackageHistory.log", "vornpresenter_1.62.dmg"})
        EXPECT_TRUE(fs::exists(updates + "/" + name)) << name;
    for (const char* name : {"x.zip", "payload.manifest"}) EXPECT_FALSE(fs::exists(updates + "/" + name)) << name;
}

}  // namespace update_records_tests
