// Onboard profiles 0x8100: the memory description, mode, profile, memory reads and chunked writes,
// check values, macros, resolution, and the two events.
#include "Features/Feature8100OnboardProfiles.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct ProfileSink : Subscriber<IFeature8100OnboardProfiles::Report> {
    EventLines lines;
    void onProfileActivated(ProfileId id) override { lines.add("profile", id); }
    void onActiveProfileResolutionChanged(int v) override { lines.add("resolution", v); }
};
}  // namespace

class OnboardProfiles8100Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        f_ = attachResponding<Feature8100OnboardProfiles>();
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature8100OnboardProfiles> f_;
};

TEST_F(OnboardProfiles8100Test, CommandsOnTheWire) {
    struct Row {
        std::function<bool()> op;
        unsigned function;
        Bytes params;
    } rows[] = {
        {[&] { return f_->SetOnboardMode(false); }, 1, bytes({0x02})},
        {[&] { return f_->SetOnboardMode(true); }, 1, bytes({0x01})},
        {[&] { return f_->SetActiveProfile(0x0102); }, 3, bytes({0x01, 0x02})},
        {[&] { return f_->BeginWrite(0x0102, 0x0304, 0x0506); }, 6, bytes({1, 2, 3, 4, 5, 6})},
        {[&] { return f_->EndWrite(); }, 8, {}},
        {[&] { return f_->ExecuteMacro(0x0A0B, 0x0C0D); }, 9, bytes({0x0A, 0x0B, 0x0C, 0x0D})},
        {[&] { return f_->SetActiveProfileResolution(0x103); }, 12, bytes({0x03})},
    };
    for (auto& r : rows) {
        ASSERT_TRUE(r.op()) << r.function;
        EXPECT_TRUE(lastCallIs(r.function, r.params)) << r.function;
    }
    EXPECT_FALSE(f_->configured());
}

TEST_F(OnboardProfiles8100Test, QueriesAndTheirShortAnswers) {
    struct Row {
        unsigned byte9;
        bool a, b;
    } flags[] = {{0x0A, true, true}, {0x06, true, false}, {0x08, false, true}, {0x03, false, false}};
    for (const auto& r : flags) {
        answer(0, bytes({1, 2, 3, 4, 5, 6, 7, 0x01, 0x02, r.byte9}));
        OnboardProfilesInfo info;
        ASSERT_TRUE(f_->GetOnboardProfilesInfo(info));
        EXPECT_EQ(info.bytes[6], 7u);
        EXPECT_EQ(info.word, 0x0102u);
        EXPECT_EQ(info.flagA, r.a) << r.byte9;
        EXPECT_EQ(info.flagB, r.b) << r.byte9;
    }
    answerNext(0, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), true);
    OnboardProfilesInfo info;
    EXPECT_FALSE(f_->GetOnboardProfilesInfo(info));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);

    for (unsigned byte : {0u, 1u, 2u}) {
        answer(2, bytes({byte}));
        bool onboard = byte != 1;
        ASSERT_TRUE(f_->IsOnboardMode(onboard));
        EXPECT_EQ(onboard, byte == 1);
    }
    answer(4, bytes({0x00, 0x03}));
    ProfileId id = 0;
    ASSERT_TRUE(f_->GetActiveProfile(id));
    EXPECT_EQ(id, 3);

    Bytes block;
    for (unsigned i = 0; i < 16; ++i) block.push_back(B(i));
    answer(5, block);
    Bytes data = bytes({9});
    ASSERT_TRUE(f_->ReadData(0x0102, 0x0304, data));
    EXPECT_TRUE(lastCallIs(5, bytes({1, 2, 3, 4})));
    EXPECT_EQ(data, block);
    answer(5, bytes({1, 2, 3}));
    EXPECT_FALSE(f_->ReadData(0, 0, data));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(data, block);

    answer(10, bytes({0xCA, 0xFE, 0x00}));
    Bytes crc;
    ASSERT_TRUE(f_->GetCRC(0x0102, crc));
    EXPECT_TRUE(lastCallIs(10, bytes({0x01, 0x02})));
    EXPECT_EQ(crc, bytes({0xCA, 0xFE, 0x00}));
    answer(11, bytes({0xC8}));
    int resolution = 0;
    ASSERT_TRUE(f_->GetActiveProfileResolution(resolution));
    EXPECT_EQ(resolution, 200);
}

TEST_F(OnboardProfiles8100Test, ChunksArePaddedToSixteen) {
    answer(7, bytes({0x00, 0x2A}));
    int status = 0;
    ASSERT_TRUE(f_->WriteData(bytes({1, 2, 3, 4, 5}), status));
    EXPECT_EQ(status, 42);
    auto last = calls().back().second;
    EXPECT_EQ(last, bytes({1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Bytes full(16, B(0xEE));
    ASSERT_TRUE(f_->WriteData(full, status));
    EXPECT_EQ(calls().back().second, full);
    markCalls();
    set_error(ERR_TIMEOUT);
    EXPECT_FALSE(f_->WriteData(Bytes(17, B(1)), status));
    EXPECT_FALSE(f_->WriteData({}, status));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(errcode, ERR_TIMEOUT);
}

TEST_F(OnboardProfiles8100Test, ProfileAndResolutionEvents) {
    ProfileSink sink;
    sink.subscribe(f_, Delivery::Immediate);
    notify(0, bytes({0x00, 0x03}));
    notify(1, bytes({0x02}));
    notify(2, bytes({0x02}));
    f_->processFeatureReport(0, bytes({0x01}));
    f_->processFeatureReport(1, {});
    EXPECT_EQ(sink.lines.take(), (std::vector<std::string>{"profile 3", "resolution 2"}));
}
