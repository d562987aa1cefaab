// "SilentUpdates.xml": what an installation result does to the record of its package.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include <pugixml.hpp>

#include "Mac/VornMgrUpdater/SilentUpdates.h"
#include "support/FileText.h"
#include "support/TempRoot.h"

namespace {

using Velmora::VDeviceMgr::VUpdater::Records::SilentUpdates;
using Velmora::VDeviceMgr::VUpdater::Records::tagOfRecord;


class SilentRecords : public ::testing::Test {
  protected:
    std::string folder() const { return root.path() + "/Updates"; }
    std::string file() const { return folder() + "/SilentUpdates.xml"; }
    void writeRecords() {
        std::filesystem::create_directories(folder());
        std::ofstream(file()) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updates>\n"
                                 "<request name=\"Pkg\" version=\"3.4\" extension=\"zip\" result=\"0\" status=\"0\" "
                                 "attempt=\"2\" success=\"0\" cance=\"2\"/>\n"
                                 "<request name=\"Other\" version=\"1\" extension=\"dmg\" result=\"0\" status=\"0\" "
                                 "attempt=\"0\"/>\n</updates>\n";
    }
    demalu::DemaluRequest request(const std::string& name) const {
        demalu::RequestInfo info;
        info.prodName = name;
        info.prodVersion = "3.4";
        info.prodExt = "zip";
        info.copyDirectory = folder();
        return demalu::DemaluRequest(info);
    }
    bool find(const std::string& name, tagOfRecord& out) {
        SilentUpdates records(folder());
        return SilentUpdates::ReadRecord(records.FindRecord([&](const tagOfRecord& r) { return r.name == name; }), out);
    }
    TempRoot root;
};

TEST_F(SilentRecords, InstallResultsChangeTheMatchingRecord) {
    struct Case {
        demalu::InstallResult result;
        std::uint32_t exitCode;
        bool present;
        int status, recordResult;
    } cases[] = {
        {demalu::kInstallSucceeded, 0, false, 0, 0},   {demalu::kInstallStarting, 0, true, 1, 0},
        {demalu::kInstallFailed, 5, true, 2, 5},       {demalu::kInstallNotJudged, 9, true, 2, 9},
        {demalu::kInstallClearsPending, 4, true, 2, 4}, {demalu::kInstallNoPackage, 0, true, 2, 0},
        {demalu::kInstallNeedsElevation, 3, true, 0, 0}, {demalu::kInstallCancelled, 3, true, 0, 0},
    };
    for (const auto& c : cases) {
        writeRecords();
        demalu::SilentUpdates::LogResult(request("Pkg"), c.result, c.exitCode);
        tagOfRecord r;
        EXPECT_EQ(find("Pkg", r), c.present) << c.result;
        if (c.present) {
            EXPECT_EQ(r.status, c.status) << c.result;
            EXPECT_EQ(r.result, c.recordResult) << c.result;
            EXPECT_EQ(r.attempt, 2) << c.result;
            EXPECT_EQ(r.cancel, "2") << c.result;
        }
        EXPECT_TRUE(find("Other", r)) << c.result;
    }
}

TEST_F(SilentRecords, OtherLetterCaseDoesNotMatchAndNoFileIsMadeUp) {
    demalu::SilentUpdates::LogResult(request("Pkg"), demalu::kInstallFailed, 5);
    EXPECT_FALSE(std::filesystem::exists(file()));
    writeRecords();
    demalu::SilentUpdates::LogResult(request("pkg"), demalu::kInstallFailed, 5);
    tagOfRecord r;
    ASSERT_TRUE(find("Pkg", r));
    EXPECT_EQ(r.status, 0);
}

TEST_F(SilentRecords, WrittenFormKeepsAbsentAttributesAbsent) {
    writeRecords();
    demalu::SilentUpdates::LogResult(request("Pkg"), demalu::kInstallFailed, 5);
    const std::string text = readFileText(file());
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<updates>\n    <request "));
    EXPECT_NE(text.find("<request name=\"Pkg\" version=\"3.4\" extension=\"zip\" result=\"5\" status=\"2\" "
                        "attempt=\"2\" success=\"0\" cance=\"2\" />"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("path="), std::string::npos);
}

TEST_F(SilentRecords, InsertWalkAndPop) {
    SilentUpdates records(folder());
    tagOfRecord a{"A", "1", "zip", "", "", "", "", 0, 0, 0};
    EXPECT_TRUE(records.InsertRecord(a, false));
    EXPECT_FALSE(records.InsertRecord(a, false));
    a.path = "/p";
    EXPECT_TRUE(records.InsertRecord(a, true));
    EXPECT_TRUE(records.InsertRecord(tagOfRecord{"B", "1", "zip", "", "", "", "", 0, 0, 0}, false));

    SilentUpdates again(folder());
    std::vector<std::string> names;
    tagOfRecord r;
    for (bool more = again.FirstRecord(r); more; more = again.NextRecord(r)) names.push_back(r.name + r.path);
    EXPECT_EQ(names, (std::vector<std::string>{"A/p", "B"}));
    EXPECT_TRUE(again.PopRecord(r));
    EXPECT_EQ(r.name, "A");
    SilentUpdates third(folder());
    EXPECT_TRUE(third.FirstRecord(r, [](const tagOfRecord& x) { return x.name == "B"; }));
    EXPECT_FALSE(third.NextRecord(r));
    // No modifier: nothing to change, and no call into an empty function.
    EXPECT_FALSE(third.ModifyRecord({}, {}));
}

TEST_F(SilentRecords, ADamagedFileIsNotSearched) {
    std::filesystem::create_directories(folder());
    std::ofstream(file()) << "<updates><request name=\"Pkg\"";
    SilentUpdates records(folder());
    tagOfRecord r;
    EXPECT_FALSE(records.FirstRecord(r));
    EXPECT_FALSE(records.RemoveRecord([](const tagOfRecord&) { return true; }));
}

// A record file nested deeper than any the tool writes is damaged, as one that does not parse:
// removing its record or saving it again would recurse or write once per level per level.
TEST_F(SilentRecords, ARecordFileNestedDeeperThanAnyWrittenIsDamaged) {
    for (const auto& [levels, read] : std::vector<std::pair<int, bool>>{{16, true}, {17, false}}) {
        SCOPED_TRACE(levels);
        std::string inner;
        for (int level = 3; level <= levels; ++level) inner = "<x>" + inner + "</x>";
        std::filesystem::create_directories(folder());
        std::ofstream(file(), std::ios::trunc)
            << "<updates><request name=\"a\"/><request name=\"b\">" << inner << "</request></updates>";
        SilentUpdates records(folder());
        tagOfRecord r;
        EXPECT_EQ(records.FirstRecord(r), read);
        EXPECT_EQ(records.RemoveRecord([](const tagOfRecord& t) { return t.name == "b"; }), read);
    }
}

}  // namespace
