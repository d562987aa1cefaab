// Firmware information feature against the simulated remote, and the firmware signature built from it.
#include "DeviceTestSupport.h"
#include "Features/Feature0003FirmwareInfo.h"

using namespace devio;

class FirmwareInfoTest : public DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        fw_ = std::make_shared<SimFirmware>();
    }
    std::shared_ptr<Feature0003FirmwareInfo> feature(unsigned featureVersion = 1) {
        remote_->addFeature(0x0003, firmware_handler(fw_), 0, std::uint8_t(featureVersion));
        make();
        return device_->feature<Feature0003FirmwareInfo>();
    }
    std::shared_ptr<SimFirmware> fw_;
};

TEST_F(FirmwareInfoTest, EntityCountDecodesEveryField) {
    fw_->unitId = 0x12345678;
    fw_->transportId = 0xC0DE;
    fw_->modelId1 = 0xB01A;
    fw_->modelId2 = 0x0002;
    fw_->modelId3 = 0x0003;
    fw_->extendedModelId = 0x44;
    auto info = feature();
    ASSERT_TRUE(info);
    unsigned count = 0, unit = 0, transport = 0, m1 = 0, m2 = 0, m3 = 0, ext = 0;
    ASSERT_TRUE(info->GetEntityCount(&count, &unit, &transport, &m1, &m2, &m3, &ext, Cached::No));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(unit, 0x12345678u);
    EXPECT_EQ(transport, 0xC0DEu);
    EXPECT_EQ(m1, 0xB01Au);
    EXPECT_EQ(m2, 2u);
    EXPECT_EQ(m3, 3u);
    EXPECT_EQ(ext, 0x44u);
    EXPECT_TRUE(
        info->GetEntityCount(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Cached::No));
    EXPECT_TRUE(info->GetExtendedModelId(&ext, Cached::Yes));
    EXPECT_EQ(ext, 0x44u);
    unsigned model = 0;
    EXPECT_TRUE(info->GetModelId(&model));
    EXPECT_EQ(model, 0xC0DEB01Au);
    fw_->transportId = 0;
    EXPECT_TRUE(
        info->GetEntityCount(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Cached::No));
    device_->forget();  // drop the cached count
    info = device_->feature<Feature0003FirmwareInfo>();
    EXPECT_TRUE(info->GetModelId(&model));
    EXPECT_EQ(model, kPid);
}

TEST_F(FirmwareInfoTest, ShortEntityCountReplyIsAnError) {
    fw_->shortCountReply = true;
    remote_->addFeature(0x0003, firmware_handler(fw_), 0, 1);
    make();
    // The firmware signature cannot be read, so the first root load fails; the root stays loaded.
    clear_error();
    EXPECT_FALSE(device_->load_feature_root(false));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    auto info = device_->feature<Feature0003FirmwareInfo>();
    ASSERT_TRUE(info);
    unsigned count = 7, unit = 7;
    clear_error();
    EXPECT_FALSE(
        info->GetEntityCount(&count, &unit, nullptr, nullptr, nullptr, nullptr, nullptr, Cached::No));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(unit, 7u);
    std::string text;
    EXPECT_FALSE(info->GetFwFormattedVersion(&text));
}

TEST_F(FirmwareInfoTest, EntityRecordsNumericAndText) {
    fw_->set({{0x31, std::string("M\x01K", 3), 0x0A1F, 0x0045, 0x03}});
    auto info = feature();
    ASSERT_TRUE(info);
    int type = -1;
    std::string prefix, version, build;
    unsigned short v = 0, b = 0;
    unsigned flags = 0;
    std::vector<Byte> further;
    ASSERT_TRUE(info->GetFwInfo(0, &type, &prefix, &v, &b, &flags, &further, Cached::No));
    EXPECT_EQ(type, 1);  // low nibble only
    EXPECT_EQ(prefix, "M K");
    EXPECT_EQ(v, 0x0A1F);
    EXPECT_EQ(b, 0x0045);
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(further, bytes({1, 2, 3, 4, 5, 6, 7}));
    ASSERT_TRUE(info->GetFwInfo(0, nullptr, nullptr, &version, &build, nullptr, nullptr, Cached::No));
    EXPECT_EQ(version, "0A1F");
    EXPECT_EQ(build, "0045");
    clear_error();
    EXPECT_FALSE(info->GetFwInfo(5, &type, nullptr, &v, nullptr, nullptr, nullptr, Cached::No));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrOutOfRange);
}

TEST_F(FirmwareInfoTest, FormattedVersionOfTheMainFirmware) {
    struct Case {
        std::string prefix;
        unsigned version, build;
        const char* text;
    } cases[] = {
        {"MPK", 0x1203, 0x0045, "12.3.45"}, {"MPK", 0x0203, 0x0015, "2.3.15"},
        {"U1 ", 0x0203, 0x0007, "102.3.7"}, {"U  ", 0x0203, 0x0007, "2.3.7"},
        {"MPK", 0x00FF, 0x0001, "2.55.1"},  {"MPO", 0x0000, 0x0000, "0.0.0"},
    };
    auto info = feature();
    ASSERT_TRUE(info);
    for (const auto& c : cases) {
        // A bootloader first: the search skips it.
        fw_->set({{1, "BOT", 0x0101, 0x0001, 0}, {0, c.prefix, c.version, c.build, 1}});
        device_->forget();
        info = device_->feature<Feature0003FirmwareInfo>();
        std::string text;
        ASSERT_TRUE(info->GetFwFormattedVersion(&text)) << c.text;
        EXPECT_EQ(text, c.text);
    }
    EXPECT_FALSE(info->GetFwFormattedVersion(nullptr));
}

TEST_F(FirmwareInfoTest, FormattedVersionByKindOfFirmware) {
    fw_->set({{1, "BOT", 0x0102, 0x0003, 0},
              {0, "MPK", 0x00FF, 0x0011, 1},
              {0, std::string("MP\0", 3), 0x1, 0x1, 0}});
    auto info = feature();
    ASSERT_TRUE(info);
    std::string text;
    unsigned short build = 0, version = 0;
    unsigned flags = 9;
    ASSERT_TRUE(
        info->GetFwFormattedVersion(IFeature0003FirmwareInfo::MainFirmware, &text, &build, &version, &flags));
    EXPECT_EQ(text, "2.55.11");
    EXPECT_EQ(version, 0x0255);  // normalised
    EXPECT_EQ(build, 0x0011);
    EXPECT_EQ(flags, 1u);
    ASSERT_TRUE(
        info->GetFwFormattedVersion(IFeature0003FirmwareInfo::Bootloader, &text, nullptr, nullptr, nullptr));
    EXPECT_EQ(text, "1.2.3");
    clear_error();
    EXPECT_FALSE(info->GetFwFormattedVersion(static_cast<IFeature0003FirmwareInfo::firmwareType>(2), &text,
                                             nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_NONE);

    // The raw values of the first entity of a type.
    std::string prefix;
    unsigned short v = 0;
    ASSERT_TRUE(info->GetFwVersionInfo(0, &prefix, &v, nullptr, nullptr, nullptr));
    EXPECT_EQ(prefix, "MPK");
    EXPECT_EQ(v, 0x00FF);
    EXPECT_FALSE(info->GetFwVersionInfo(7, &prefix, &v, nullptr, nullptr, nullptr));
}

TEST_F(FirmwareInfoTest, NumberHelpers) {
    struct Case {
        unsigned short in, out;
    } cases[] = {{0x0203, 0x0203}, {0x00FF, 0x0255}, {0xFFFF, 0x9999},
                 {0x1234, 0x1234}, {0x270F, 0x9999}, {0x000A, 0x0010}};
    for (const auto& c : cases) EXPECT_EQ(Feature0003FirmwareInfo::convertToBCDIfNeeded(c.in), c.out) << c.in;
    EXPECT_EQ(Feature0003FirmwareInfo::toBCDString(0x0203), "0203");
    EXPECT_EQ(Feature0003FirmwareInfo::toBCDString(0xBEEF), "BEEF");
    struct Prefix {
        const char* prefix;
        bool usb;
    } prefixes[] = {{"U1 ", true},  {"U  ", true},  {"U9 ", true}, {"UA ", false},
                    {"U1X", false}, {"MPK", false}, {"U1", false}};
    for (const auto& p : prefixes)
        EXPECT_EQ(Feature0003FirmwareInfo::isUSBPrefix(p.prefix), p.usb) << p.prefix;
}

TEST_F(FirmwareInfoTest, SignatureOfTheActiveEntity) {
    struct Case {
        unsigned featureVersion;
        std::vector<SimFirmware::Entity> entities;
        const char* signature;
    } cases[] = {
        {1, {{0, "MPK", 0x1203, 0x0045, 1}}, "0MPK12030045AB"},
        {0, {{0, "MPK", 0x1203, 0x0045, 1}}, "0MPK12030045"},
        {1, {{1, "BOT", 0x0101, 0x0002, 0}, {0, "MPK", 0x1203, 0x0045, 1}}, "0MPK12030045AB"},
        // No active entity: entity 0 without the unit id.
        {1, {{1, "BOT", 0x0101, 0x0002, 0}, {0, "MPK", 0x1203, 0x0045, 0}}, "1BOT01010002"},
    };
    for (const auto& c : cases) {
        remote_ = std::make_shared<sim::RemoteModel>(0xFF, kPid, "Remote");
        fw_->set(c.entities);
        remote_->addFeature(0x0003, firmware_handler(fw_), 0, std::uint8_t(c.featureVersion));
        make();
        ASSERT_TRUE(device_->load_feature_root(false)) << c.signature;
        EXPECT_EQ(device_->firmware_signature(), c.signature);
        EXPECT_EQ(device_->read_fwinfo(Cached::No), c.signature);
    }
}
