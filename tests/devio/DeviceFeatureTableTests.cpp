// Feature table of the device object: root probe, lookups through Root, enumeration through FeatureSet,
// protocol-1.0 devices, forgetting.
#include "DeviceTestSupport.h"
#include "Features/Feature0001FeatureSet.h"
#include "Features/Feature1D4BWirelessStatus.h"

using namespace devio;

namespace {
struct Wrong {
    static constexpr int FEATURE_ID = 0x1D4B;
    virtual ~Wrong() = default;
};
struct Absent {
    static constexpr int FEATURE_ID = 0x2222;
    virtual ~Absent() = default;
};
}  // namespace

class DeviceFeatureTableTest : public DeviceFixture {
  protected:
    std::vector<unsigned> ids(const std::vector<std::shared_ptr<IFeature>>& list) {
        std::vector<unsigned> out;
        for (auto& f : list) out.push_back(unsigned(f->id()));
        return out;
    }
    // Root function-0 lookups (feature id requests) the remote has seen.
    std::size_t rootLookups() {
        std::size_t n = 0;
        for (auto& f : remote_->commands())
            if (U(f[2]) == 0 && (U(f[3]) >> 4) == 0) ++n;
        return n;
    }
};

TEST_F(DeviceFeatureTableTest, EnumeratesThroughFeatureSet) {
    remote_->addFeature(0x1D4B, nullptr, 0x80, 1);
    remote_->addFeature(0x0020, nullptr);
    remote_->addFeature(0x4321, nullptr, 0x60, 7);
    make();
    auto list = device_->features();
    EXPECT_EQ(ids(list), (std::vector<unsigned>{0x0000, 0x0001, 0x1D4B, 0x0020, 0x4321}));
    EXPECT_TRUE(device_->all_features_loaded());
    for (unsigned i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->feature_index(), i);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature1D4BWirelessStatus>(list[2]));
    EXPECT_TRUE(list[2]->obsolete());
    EXPECT_EQ(list[2]->version(), 1u);
    // An id nobody registered gets a plain feature with the flags of the table.
    const IFeature& plain = *list[4];
    EXPECT_EQ(typeid(plain), typeid(Feature));
    EXPECT_TRUE(list[4]->sw_hidden());
    EXPECT_TRUE(list[4]->eng_hidden());
    EXPECT_FALSE(list[4]->obsolete());
    EXPECT_EQ(list[4]->version(), 7u);

    // Complete table: an absent id fails with 30 and sends nothing.
    remote_->clearCommands();
    clear_error();
    EXPECT_EQ(device_->feature_by_id(0x1B04), nullptr);
    EXPECT_EQ(errcode, ERR_FEATURE_ABSENT);
    EXPECT_TRUE(device_->feature<IFeature0001FeatureSet>());
    EXPECT_EQ(remote_->commandCount(), 0u);
    EXPECT_EQ(ids(device_->features()), ids(list));
    EXPECT_EQ(remote_->commandCount(), 0u);
}

TEST_F(DeviceFeatureTableTest, LooksUpSingleFeaturesThroughRoot) {
    remote_->addFeature(0x1B04, nullptr, 0x20, 3);
    make();
    auto f = device_->feature_by_id(0x1B04);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->feature_index(), 2u);
    EXPECT_TRUE(f->eng_hidden());
    EXPECT_EQ(f->version(), 3u);
    const auto lookups = rootLookups();
    // Found in the table now: no more traffic.
    EXPECT_EQ(device_->feature_by_id(0x1B04), f);
    EXPECT_EQ(rootLookups(), lookups);
    // Not complete: an absent id costs one lookup and gives 30.
    clear_error();
    EXPECT_EQ(device_->feature_by_id(0x2121), nullptr);
    EXPECT_EQ(errcode, ERR_FEATURE_ABSENT);
    EXPECT_EQ(rootLookups(), lookups + 1);
    const auto last = remote_->commands().back();
    EXPECT_EQ(U(last[4]), 0x21u);
    EXPECT_EQ(U(last[5]), 0x21u);
    EXPECT_FALSE(device_->all_features_loaded());
}

TEST_F(DeviceFeatureTableTest, FeatureTemplateCastsOrFailsWithTheRightRecord) {
    remote_->addFeature(0x1D4B, nullptr);
    make();
    EXPECT_TRUE(device_->feature<IFeature1D4BWirelessStatus>());
    EXPECT_TRUE(device_->feature<Feature1D4BWirelessStatus>());
    // Present, wrong type: a class whose id is 0x1D4B but that is no wireless-status feature.
    clear_error();
    EXPECT_EQ(device_->feature<Wrong>(), nullptr);
    EXPECT_EQ(errcode, ERR_GENERAL);
    EXPECT_STREQ(errcode_str, errtext::CANNOT_CAST);
    clear_error();
    EXPECT_EQ(device_->feature<Absent>(), nullptr);
    EXPECT_EQ(errcode, ERR_FEATURE_ABSENT);
}

TEST_F(DeviceFeatureTableTest, FeatureSetCountOneAsksNoIds) {
    make();
    auto list = device_->features();
    EXPECT_EQ(ids(list), (std::vector<unsigned>{0, 1}));
    for (auto& f : remote_->commands()) EXPECT_FALSE(U(f[2]) == 1 && (U(f[3]) >> 4) == 1);
    EXPECT_TRUE(device_->all_features_loaded());
}

TEST_F(DeviceFeatureTableTest, FailedEnumerationKeepsThePartialTable) {
    remote_->addFeature(0x1D4B, nullptr);
    remote_->addFeature(0x0020, nullptr);
    make(BusType::Usb, true);
    int asked = 0;
    script_->setScript([&](const sim::Frame& f, sim::RemoteModel&) -> std::optional<std::vector<sim::Frame>> {
        // The id query for index 3 fails with a hardware error.
        if (U(f[2]) == 1 && (U(f[3]) >> 4) == 1 && U(f[4]) == 3 && asked++ == 0)
            return std::vector<sim::Frame>{sim::errorFrame20(f, sim::krn20::kErrHardware)};
        return std::nullopt;
    });
    clear_error();
    EXPECT_TRUE(device_->features().empty());
    EXPECT_EQ(errcode, ERR_KRN20_BASE + 4);
    EXPECT_FALSE(device_->all_features_loaded());
    EXPECT_TRUE(device_->get_feature_at_index(2));
    EXPECT_FALSE(device_->get_feature_at_index(3));
    EXPECT_EQ(ids(device_->features()), (std::vector<unsigned>{0, 1, 0x1D4B, 0x0020}));
}

TEST_F(DeviceFeatureTableTest, Protocol10DeviceGives22) {
    remote_->setProtocol10(true);
    make();
    clear_error();
    EXPECT_FALSE(device_->load_feature_root(false));
    EXPECT_EQ(errcode, ERR_NOT_KRN20);
    EXPECT_EQ(remote_->commandCount(), 1u);
    EXPECT_EQ(device_->root_state(), 1);
    EXPECT_EQ(device_->feature_by_id(0x1D4B), nullptr);
    EXPECT_EQ(errcode, ERR_NOT_KRN20);
    EXPECT_TRUE(device_->features().empty());
    EXPECT_EQ(remote_->commandCount(), 1u);
    EXPECT_FALSE(device_->retry_load_feature_root());
    EXPECT_EQ(errcode, ERR_NOT_KRN20);
    EXPECT_EQ(remote_->commandCount(), 2u);
    // A device that learnt protocol 2.0 meanwhile is probed again on request.
    remote_->setProtocol10(false);
    EXPECT_TRUE(device_->retry_load_feature_root());
    EXPECT_EQ(device_->root_state(), 2);
}

TEST_F(DeviceFeatureTableTest, OtherProbeFailureIsTriedAgain) {
    make();
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_FALSE(device_->load_feature_root(false));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + 4);
    EXPECT_EQ(device_->root_state(), 0);
    EXPECT_TRUE(device_->load_feature_root(false));
}

TEST_F(DeviceFeatureTableTest, ForgetKeepsOnlyTheRootAndProbesAgain) {
    remote_->addFeature(0x1D4B, nullptr);
    make();
    auto& ev = events();
    auto before = device_->features();
    ASSERT_EQ(before.size(), 3u);
    auto oldRoot = device_->get_feature_at_index(0);
    device_->forget();
    EXPECT_EQ(ev.configChanges, 0);  // nothing was configured
    EXPECT_EQ(device_->get_feature_at_index(0), oldRoot);
    EXPECT_FALSE(device_->get_feature_at_index(1));
    EXPECT_FALSE(device_->all_features_loaded());
    EXPECT_EQ(device_->root_state(), 0);
    remote_->clearCommands();
    auto ws = device_->feature_by_id(0x1D4B);
    ASSERT_TRUE(ws);
    EXPECT_NE(ws, before[2]);
    EXPECT_NE(device_->get_feature_at_index(0), oldRoot);
    // The probe went out again.
    bool probed = false;
    for (auto& f : remote_->commands()) probed |= U(f[2]) == 0 && (U(f[3]) >> 4) == 1 && U(f[6]) == 0;
    EXPECT_TRUE(probed);
}

TEST_F(DeviceFeatureTableTest, ReceiverSlotSubscribesToWirelessStatus) {
    remote_->addFeature(0x1D4B, nullptr);
    make(BusType::Receiver);
    ASSERT_TRUE(device_->load_feature_root(false));
    auto ws = std::dynamic_pointer_cast<Feature1D4BWirelessStatus>(device_->feature_by_id(0x1D4B));
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->Producer<IFeature1D4BWirelessStatus::Report>::subscriptions_total(), 1);

    // A USB device does not subscribe.
    auto other = std::make_shared<sim::RemoteModel>(0xFF, kPid, "Other");
    other->addFeature(0x1D4B, nullptr);
    auto channel = sim::SimChannel::create(other);
    auto device = Device::CreateDevice(manager_, channel);
    device->initDevice(manager_);
    auto ws2 = std::dynamic_pointer_cast<Feature1D4BWirelessStatus>(device->feature_by_id(0x1D4B));
    ASSERT_TRUE(ws2);
    EXPECT_EQ(ws2->Producer<IFeature1D4BWirelessStatus::Report>::subscriptions_total(), 0);
}

TEST_F(DeviceFeatureTableTest, BeforeTheRootLoadFeatureReportsAreIgnored) {
    make();
    EXPECT_EQ(device_->onReadHandler(bytes({0x10, 0xFF, 0x05, 0x00, 1, 2, 3}), false), IDevice::Ignored);
    EXPECT_EQ(device_->onReadHandler(bytes({0x10, 0xFF, 0x00, 0x1A, 4, 0, 0}), false), IDevice::Unexpected);
    EXPECT_EQ(device_->onReadHandler(bytes({0x10, 0xFF, 0xFF, 0x00, 0x1A, 5, 0}), false),
              IDevice::Unexpected);
}
