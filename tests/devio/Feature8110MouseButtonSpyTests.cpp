// Mouse button spy 0x8110 and latency monitoring 0x8111: the 16-entry map, the identifier rules checked
// before any traffic, and the two reports.
#include "Features/Feature8110MouseButtonSpy.h"
#include "Features/Feature8111LatencyMonitoring.h"
#include "ScriptedFeatureTestSupport.h"
#include "support/GccCopyReports.h"

using namespace devio;

namespace {
struct ButtonSpySink : Subscriber<IFeature8110MouseButtonSpy::Report>,
              Subscriber<IFeature8111LatencyMonitoring::Report> {
    EventLines lines;
    void onButtonReport(unsigned short b) override { lines.add("buttons", b); }
VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
    void onLatencyEvent(const IFeature8111LatencyMonitoring::LatencyEventInfo& i) override {
        std::string s = "latency";
        for (auto v : i.values) s += " " + std::to_string(v);
        lines.add(s);
    }
VELMORA_GCC_COPY_REPORTS_ON
};
Bytes counting(unsigned n) {
    Bytes out;
    for (unsigned i = 0; i < n; ++i) out.push_back(B(i));
    return out;
}
}  // namespace

class ButtonSpyAndLatencyTest : public RemoteFeatureTest {};

TEST_F(ButtonSpyAndLatencyTest, ButtonMap8110) {
    auto f = attachResponding<Feature8110MouseButtonSpy>();
    ASSERT_TRUE(f);
    answer(4, counting(16));
    ASSERT_TRUE(f->SetButtonMap(bytes({0x05, 0x04})));
    EXPECT_TRUE(lastCallIs(4, bytes({5, 4, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})));
    ASSERT_TRUE(f->SetButtonMap({}));
    EXPECT_TRUE(lastCallIs(4, counting(16)));
    Bytes tooLong = counting(20);
    tooLong[0] = B(0x33);
    ASSERT_TRUE(f->SetButtonMap(tooLong));
    EXPECT_EQ(U(calls().back().second[0]), 0x33u);
    answer(4, bytes({1, 2, 3}));
    EXPECT_FALSE(f->SetButtonMap({}));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);

    Bytes map(20, B(0xEE));
    answer(3, counting(16));
    ASSERT_TRUE(f->GetButtonMap(map));
    EXPECT_EQ(map, counting(16));
    answer(3, bytes({1, 2, 3}));
    EXPECT_FALSE(f->GetButtonMap(map));
    EXPECT_EQ(map, counting(16));

    answer(0, bytes({5}));
    int count = 0;
    ASSERT_TRUE(f->GetButtonCount(&count));
    EXPECT_EQ(count, 5);
    markCalls();
    EXPECT_FALSE(f->GetButtonCount(nullptr));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(f->StartSpy());
    EXPECT_TRUE(f->StopSpy());
    EXPECT_EQ(calls().size(), 2u);

    ButtonSpySink sink;
    sink.Subscriber<IFeature8110MouseButtonSpy::Report>::subscribe(f, Delivery::Immediate);
    notify(0, bytes({0x01, 0x02, 0, 0, 0, 0, 0, 0}));
    f->processFeatureReport(0, bytes({0x01, 0x02, 0, 0, 0, 0, 0}));
    notify(1, bytes({0x01, 0x02, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"buttons 258"});
}

TEST_F(ButtonSpyAndLatencyTest, LatencyIdentifiersAreCheckedBeforeSending) {
    auto f = attachResponding<Feature8111LatencyMonitoring>();
    ASSERT_TRUE(f);
    struct Row {
        bool enable;
        unsigned value;
        std::vector<unsigned> ids;
        Bytes sent;  // empty: refused without traffic
    } rows[] = {
        {true, 3, {1, 2, 3, 4, 5, 6}, bytes({1, 3, 1, 2, 3, 4, 5, 6})},
        {true, 3, {1, 2, 3, 4, 5}, {}},
        {true, 3, {1, 2, 3, 4, 5, 6, 7}, {}},
        {true, 3, {1, 2, 3, 4, 6, 5}, {}},
        {false, 0, {}, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        {false, 0, {4, 4}, {}},
        {false, 0, {0x101, 0x102}, bytes({0, 0, 1, 2, 0, 0, 0, 0})},
        {false, 9, {7}, bytes({0, 9, 7, 0, 0, 0, 0, 0})},
        {false, 0, {1, 2, 3, 4, 5, 6, 7}, {}},
    };
    for (const auto& r : rows) {
        markCalls();
        set_error(ERR_TIMEOUT);
        const bool ok = f->EnableNotifications(r.enable, static_cast<unsigned char>(r.value), r.ids);
        EXPECT_EQ(ok, !r.sent.empty()) << r.ids.size();
        if (ok) {
            EXPECT_TRUE(lastCallIs(1, r.sent));
        } else {
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(errcode, ERR_TIMEOUT);
        }
    }
    answer(0, bytes({7, 8, 9}));
    IFeature8111LatencyMonitoring::Capabilities caps{};
    ASSERT_TRUE(f->GetCapabilities(caps));
    EXPECT_EQ(U(caps[2]), 9u);

    ButtonSpySink sink;
    sink.Subscriber<IFeature8111LatencyMonitoring::Report>::subscribe(f, Delivery::Immediate);
    notify(0, bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}));
    notify(1, bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}));
    f->processFeatureReport(0, counting(15));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"latency 1 2 3 4 5 6 7 8"});
}
