// The library's own XML files ("paired.xml", reply caches) from the user's folder: what is no plain
// file of their size is refused at once, as a damaged file is; a missing one is no file.
#include <gtest/gtest.h>

#include <fstream>

#include "XmlFile.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

TEST(DevioXmlFile, PipesDevicesFoldersAndOversizedFilesAreRefusedWithALine) {
    TempRoot root;
    const std::string path = root.path() + "/paired.xml";
    std::vector<char> text;
    for (const auto& k : kHostileFileKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(placeHostileFile(path, k.kind, 4097));
        CapturedLog log;
        EXPECT_EQ(devio::readXmlText(path, 4096, 8, text), devio::XmlRead::Refused);
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(log.has("refusing to open " + path));
    }
    std::filesystem::remove_all(path);
    EXPECT_EQ(devio::readXmlText(path, 4096, 8, text), devio::XmlRead::Missing);
    std::ofstream(path) << "<devices/>";
    ASSERT_EQ(devio::readXmlText(path, 4096, 8, text), devio::XmlRead::Read);
    EXPECT_STREQ(text.data(), "<devices/>");
}
