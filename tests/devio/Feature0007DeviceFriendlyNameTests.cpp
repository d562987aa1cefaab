// Friendly name 0x0007: lengths, chunk reads and writes, whole names cut at UTF-8 boundaries.
#include "Features/Feature0007DeviceFriendlyName.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

class FriendlyName0007Test : public RemoteFeatureTest {
  protected:
    std::shared_ptr<Feature0007DeviceFriendlyName> attachName(std::string name, std::string defaultName,
                                                              std::uint8_t maxLength) {
        model_ = std::make_shared<sim::FriendlyNameModel>(std::move(name), std::move(defaultName), maxLength);
        return attach<Feature0007DeviceFriendlyName>(model_);
    }
    std::shared_ptr<sim::FriendlyNameModel> model_;
};

TEST_F(FriendlyName0007Test, WholeNameWritesAreChunkedAndCutAtCharacterBoundaries) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    struct Row {
        std::string name;
        std::uint8_t maxLength;
        std::vector<std::string> chunks;  // expected name bytes per chunk, before the zero padding
    } rows[] = {
        {twenty, 16, {"ABCDEFGHIJKLMNO", "P"}},
        {"ab" + euro, 4, {"ab"}},
        {"ab" + euro, 5, {"ab" + euro}},
        {"ab" + euro + "c", 5, {"ab" + euro}},
        {"", 16, {}},
        {"Remote", 32, {"Remote"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name + "/" + std::to_string(r.maxLength));
        freshRemote();
        auto feature = attachName("old", "Default", r.maxLength);
        ASSERT_TRUE(feature);
        ASSERT_TRUE(feature->SetFriendlyName(r.name));
        const auto writes = model_->writes();
        ASSERT_EQ(writes.size(), r.chunks.size());
        for (std::size_t i = 0; i < writes.size(); ++i) {
            ASSERT_EQ(writes[i].size(), 16u);  // offset and exactly 15 name bytes
            EXPECT_EQ(U(writes[i][0]), 15 * i);
            std::string text;
            for (std::size_t b = 1; b < 16; ++b) text.push_back(static_cast<char>(U(writes[i][b])));
            EXPECT_EQ(text, r.chunks[i] + std::string(15 - r.chunks[i].size(), '\0'));
        }
        // Sixteen parameter bytes travel as long reports.
        for (const auto& report : reportsToFeature()) {
            if ((U(report[3]) >> 4) == 3) {
                EXPECT_EQ(U(report[0]), 0x11u);
            }
        }
    }
}

TEST_F(FriendlyName0007Test, ReadsResetAndShortReplies) {
    auto feature = attachName("Room 4", "Lumenor", 32);
    ASSERT_TRUE(feature);
    unsigned short length = 0, maxLength = 0, defaultLength = 0;
    ASSERT_TRUE(feature->GetFriendlyNameLen(&length, &maxLength, &defaultLength));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(maxLength, 32);
    EXPECT_EQ(defaultLength, 7);
    // Whole names keep the padding of their last chunk.
    struct Row {
        bool defaultName;
        std::string expected;
    } rows[] = {{false, std::string("Room 4") + std::string(9, '\0')},
                {true, std::string("Lumenor") + std::string(8, '\0')}};
    for (const auto& r : rows) {
        std::string name;
        ASSERT_TRUE(r.defaultName ? feature->GetDefaultFriendlyName(&name) : feature->GetFriendlyName(&name));
        EXPECT_EQ(name, r.expected);
        EXPECT_TRUE(lastCallIs(r.defaultName ? 2 : 1, bytes({0})));
    }
    EXPECT_FALSE(feature->GetFriendlyName(static_cast<std::string*>(nullptr)));
    std::vector<Byte> chunk;
    ASSERT_TRUE(feature->GetFriendlyName(static_cast<unsigned short>(0x102), &chunk));
    EXPECT_TRUE(lastCallIs(1, bytes({0x02})));  // the offset's low byte
    ASSERT_EQ(chunk.size(), 15u);
    EXPECT_EQ(U(chunk[0]), unsigned('o'));

    ASSERT_TRUE(feature->ResetFriendlyName());
    EXPECT_TRUE(lastCallIs(4, {}));
    EXPECT_EQ(model_->name(), "Lumenor");

    // A chunk in a short report is too short.
    answerNext(1, bytes({0, 'R', 'o'}));
    EXPECT_FALSE(feature->GetFriendlyName(static_cast<unsigned short>(0), &chunk));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);

    // A read stops at a chunk that begins with a zero byte, whatever the length said.
    answerNext(0, bytes({40, 32, 7}));
    markCalls();
    std::string name;
    ASSERT_TRUE(feature->GetFriendlyName(&name));
    EXPECT_EQ(name, std::string("Lumenor") + std::string(8, '\0'));
    const auto sent = calls();  // length, chunk at 0, chunk at 15 (empty): stop
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(U(sent[2].second[0]), 15u);
}
