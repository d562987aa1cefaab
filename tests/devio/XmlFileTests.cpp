// The library's own XML files ("paired.xml", reply caches) from the user's folder: what is no plain
// file of their size is refused at once, as a damaged file is; a missing one is no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// How deep the parser nests a text it parses in full; -1 when it stops. Only for texts a few dozen
// levels deep: the parser recurses once per level.
int parsedDepth(std::string text) {
    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(text.data());
    } catch (const rapidxml::parse_error&) {
        return -1;
    }
    int deepest = 0;
    std::vector<std::pair<const rapidxml::xml_node<>*, int>> open{{&doc, 0}};
    while (!open.empty()) {
        auto [node, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        for (auto* child = node->first_node(); child; child = child->next_sibling())
            if (child->type() == rapidxml::node_element) open.push_back({child, depth + 1});
    }
    return deepest;
}

std::string repeated(const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

}  // namespace

// The check before the parser reads the text as the parser does: a quote in a name, which the
// parser takes as part of the name, does not hide the levels behind it. Whatever the check lets
// through, the parser reads in full and no deeper than the limit.
TEST(DevioXmlFile, TheDepthCheckReadsAsTheParserDoes) {
    const std::string deep = repeated("<a>", 20);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    struct Case {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
        {"a file this library writes",
         decl + "<cache fw=\"1\" path=\"x\">\n\t<command cmd=\"10FF\" rsp=\"10&amp;FF\"/>\n</cache>\n\n",
         true},
        {"single quotes holding a double quote", decl + "<devices>\n\t<device name='a\"b'/>\n</devices>\n",
         true},
        {"eight levels", repeated("<a>", 8) + repeated("</a>", 8), true},
        {"eight levels, the last empty", repeated("<a>", 7) + "<a/>" + repeated("</a>", 7), true},
        {"nine levels", repeated("<a>", 9) + repeated("</a>", 9), false},
        {"nine levels, the last empty", repeated("<a>", 8) + "<a/>" + repeated("</a>", 8), false},
        {"a single quote in an element's name", "<a'>" + deep + "'>", false},
        {"a double quote in an element's name", "<a\">" + deep + "\">", false},
        {"a single quote in an attribute's name", "<a b'=\"v\">" + deep + "'>", false},
        {"a name holding '<'", "<a<b>" + deep, false},
        {"levels after a declaration", decl + "<?pi '?>" + deep, false},
        {"an unclosed element", "<a><b></b>", false},
        {"text outside the elements", "text<a/>", false},
        {"a comment", "<a><!-- <b> --></a>", false},
        {"a doctype", "<!DOCTYPE a ['>']><a/>", false},
        {"CDATA", "<a><![CDATA[<b>]]></a>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool within = devio::nesting_within(c.text.c_str(), 8);
        EXPECT_EQ(within, c.within);
        if (!within) continue;
        const int depth = parsedDepth(c.text);
        EXPECT_GE(depth, 0) << "let through, but the parser stops";
        EXPECT_LE(depth, 8);
    }
}
