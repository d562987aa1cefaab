// Device reset 0x1802, out-of-box state 0x1805, hidden features 0x1E00 and change host 0x1814.
#include "Features/Feature1802DeviceReset.h"
#include "Features/Feature1805OOBState.h"
#include "Features/Feature1814ChangeHost.h"
#include "Features/Feature1E00EnableHiddenFeatures.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class DeviceWideFeaturesTest : public ScriptedFeatureTest {};

TEST_F(DeviceWideFeaturesTest, ResetAndOutOfBoxStateAreOneExchangeEach) {
    struct Row {
        std::uint16_t id;
        std::function<bool(const std::shared_ptr<IFeature>&)> call;
    } rows[] = {
        {0x1802,
         [](const std::shared_ptr<IFeature>& f) {
             return std::dynamic_pointer_cast<IFeature1802DeviceReset>(f)->forceDeviceReset();
         }},
        {0x1805,
         [](const std::shared_ptr<IFeature>& f) {
             return std::dynamic_pointer_cast<IFeature1805OOBState>(f)->SetOobState();
         }},
    };
    for (const auto& r : rows) {
        freshRemote();
        auto f = attachScripted<Feature>(r.id, nullptr);
        ASSERT_TRUE(f);
        ASSERT_TRUE(r.call(f)) << r.id;
        EXPECT_TRUE(lastCallIs(0, {}));
        remote_->errorNext(sim::krn20::kErrHardware);
        EXPECT_FALSE(r.call(f));
        EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    }
}

TEST_F(DeviceWideFeaturesTest, HiddenFeaturesAreOnOnlyForOne) {
    std::atomic<unsigned> state{0};
    auto f =
        attachScripted<Feature1E00EnableHiddenFeatures>(0x1E00, [&](std::uint8_t fn, const sim::Frame& p) {
            if (fn == 1) state = U(p[0]);
            return sim::Answer::data({state.load()});
        });
    ASSERT_TRUE(f);
    struct Row {
        unsigned answer;
        bool enabled;
    } rows[] = {{1, true}, {0, false}, {2, false}, {0xFF, false}};
    for (const auto& r : rows) {
        state = r.answer;
        bool enabled = !r.enabled;
        ASSERT_TRUE(f->GetEnableHiddenFeatures(enabled));
        EXPECT_EQ(enabled, r.enabled) << r.answer;
    }
    ASSERT_TRUE(f->SetEnableHiddenFeatures(true));
    EXPECT_TRUE(lastCallIs(1, bytes({1})));
    ASSERT_TRUE(f->SetEnableHiddenFeatures(false));
    EXPECT_TRUE(lastCallIs(1, bytes({0})));
}

class ChangeHost1814Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1814ChangeHost>(0x1814, [](std::uint8_t fn, const sim::Frame&) {
            switch (fn) {
                case 0:
                    return sim::Answer::data({3, 1, 2});
                case 2:
                    return longAnswer(bytes({0x11, 0x22, 0xFE}));
                default:
                    return sim::Answer::data({});
            }
        });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1814ChangeHost> f_;
};

TEST_F(ChangeHost1814Test, HostInfoAndCookies) {
    short a = 0, b = 0, c = 9;
    ASSERT_TRUE(f_->GetHostInfo(&a, &b, &c));
    EXPECT_EQ((std::vector<short>{a, b, c}), (std::vector<short>{3, 1, 2}));
    EXPECT_TRUE(f_->GetHostInfo(nullptr, nullptr, nullptr));

    short cookies[16] = {};
    short count = 16;
    ASSERT_TRUE(f_->GetCookies(&count, cookies));
    EXPECT_TRUE(lastCallIs(2, {}));
    EXPECT_EQ(count, 16);
    EXPECT_EQ(cookies[0], 0x11);
    EXPECT_EQ(cookies[2], 0xFE);  // unsigned, not -2
    EXPECT_EQ(cookies[15], 0);

    // The long answer does not fit three entries: nothing copied, count kept.
    short small[3] = {7, 7, 7};
    count = 3;
    clear_error();
    EXPECT_FALSE(f_->GetCookies(&count, small));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(small[0], 7);
    EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);

    markCalls();
    short zero = 0, negative = -1;
    for (auto args : std::vector<std::pair<short*, short*>>{
             {nullptr, cookies}, {&zero, cookies}, {&negative, cookies}, {&count, nullptr}}) {
        clear_error();
        EXPECT_FALSE(f_->GetCookies(args.first, args.second));
        EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(ChangeHost1814Test, SwitchingHostsWithAndWithoutTheReply) {
    ASSERT_TRUE(f_->SetCurrentHost(0x102, true));
    EXPECT_TRUE(lastCallIs(1, bytes({0x02})));
    // Without waiting: written even though the device never answers.
    remote_->silenceNext(sim::RemoteModel::kForever);
    ASSERT_TRUE(f_->SetCurrentHost(2, false));
    EXPECT_TRUE(lastCallIs(1, bytes({0x02})));
}

TEST_F(ChangeHost1814Test, ACookieSetByUsIsReported) {
    struct Sink : Subscriber<IFeature1814ChangeHost::CookieChange> {
        EventLines lines;
        std::shared_ptr<IDevice> device;
        void onCookieChange(std::shared_ptr<IDevice> d, short host, short cookie) override {
            device = d;
            lines.add(host, cookie);
        }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    remote_->errorNext(sim::krn20::kErrInvalidArgument);
    EXPECT_FALSE(f_->SetCookie(1, 0x5A));
    EXPECT_TRUE(drainQueue().empty());
    ASSERT_TRUE(f_->SetCookie(1, 0x15A));
    EXPECT_TRUE(lastCallIs(3, bytes({0x01, 0x5A})));
    EXPECT_EQ(drainQueue(), std::vector<std::string>{"Feature1814ChangeHost::CookieChange::onCookieChange"});
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"1 346"});
    EXPECT_EQ(sink.device, device_);
    sink.device.reset();
}
