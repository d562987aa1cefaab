// Device name and type 0x0005: the name read once in chunks and cut to its length.
#include "Features/Feature0005DeviceNameType.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

class DeviceName0005Test : public RemoteFeatureTest {
  protected:
    std::shared_ptr<Feature0005DeviceNameType> attachName(const std::string& name) {
        model_ = std::make_shared<sim::DeviceNameModel>(name, 0x06);
        return attach<Feature0005DeviceNameType>(model_);
    }
    std::shared_ptr<sim::DeviceNameModel> model_;
};

TEST_F(DeviceName0005Test, NamesAreReadInChunksOnceAndCutToTheirLength) {
    struct Row {
        std::string name;
        std::size_t chunkReads;
    } rows[] = {{"Lumenor", 1}, {"Presentation Remote No. 2", 2}, {"", 0}, {"Exactly sixteen!", 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        freshRemote();
        auto feature = attachName(r.name);
        ASSERT_TRUE(feature);
        std::string name = "x";
        ASSERT_TRUE(feature->GetDeviceName(&name));
        EXPECT_EQ(name, r.name);
        const auto sent = calls();
        ASSERT_EQ(sent.size(), 1 + r.chunkReads);
        EXPECT_EQ(sent[0].first, 0u);
        for (std::size_t i = 0; i < r.chunkReads; ++i) {
            EXPECT_EQ(sent[1 + i].first, 1u);
            EXPECT_EQ(U(sent[1 + i].second[0]), 16 * i);  // offset of each chunk
        }
        // Known now: nothing more is sent.
        EXPECT_TRUE(feature->GetDeviceName(&name));
        EXPECT_TRUE(feature->GetDeviceName(nullptr));
        EXPECT_EQ(calls().size(), sent.size());
    }
}

TEST_F(DeviceName0005Test, AFailedReadIsRepeatedFromTheStart) {
    auto feature = attachName("Presentation Remote No. 2");
    ASSERT_TRUE(feature);
    // The second chunk fails.
    script_->setScript([&](const sim::Frame& f, sim::RemoteModel&) -> std::optional<std::vector<sim::Frame>> {
        if (U(f[2]) == unsigned(index_) && (U(f[3]) >> 4) == 1 && U(f[4]) == 16)
            return std::vector<sim::Frame>{sim::errorFrame20(f, sim::krn20::kErrHardware)};
        return std::nullopt;
    });
    std::string name = "unchanged";
    EXPECT_FALSE(feature->GetDeviceName(&name));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + 4);
    EXPECT_EQ(name, "unchanged");
    script_->setScript(nullptr);
    markCalls();
    ASSERT_TRUE(feature->GetDeviceName(&name));
    EXPECT_EQ(name, "Presentation Remote No. 2");
    // The chunk that failed is asked again; what was answered before may come from the reply cache.
    ASSERT_FALSE(calls().empty());
    EXPECT_TRUE(lastCallIs(1, bytes({16})));
}

TEST_F(DeviceName0005Test, LengthTypeAndChunks) {
    auto feature = attachName("Corvex");
    ASSERT_TRUE(feature);
    unsigned length = 0;
    ASSERT_TRUE(feature->GetCount(&length));
    EXPECT_EQ(length, 6u);
    Byte type{};
    ASSERT_TRUE(feature->GetDeviceType(&type));
    EXPECT_EQ(U(type), 6u);
    EXPECT_TRUE(lastCallIs(2, {}));
    IFeature0005DeviceNameType::Type wide{};
    ASSERT_TRUE(feature->GetDeviceType(wide));
    EXPECT_EQ(static_cast<int>(wide), 6);
    std::vector<Byte> chunk;
    ASSERT_TRUE(feature->GetDeviceName(B(2), &chunk));
    EXPECT_TRUE(lastCallIs(1, bytes({2})));
    ASSERT_EQ(chunk.size(), 16u);  // the whole payload of the long report
    EXPECT_EQ(U(chunk[0]), unsigned('r'));
    EXPECT_EQ(U(chunk[4]), 0u);
}
