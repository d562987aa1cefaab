// Macro key features 0x8010, 0x8020 and 0x8030: counts, layout, lamps and the function-0 button reports
// with their interface-named trace names.
#include "Features/Feature8010Gkey.h"
#include "Features/Feature8020Mkeys.h"
#include "Features/Feature8030MR.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct GkeySink : Subscriber<IFeature8010Gkey::Report>,
              Subscriber<IFeature8020Mkeys::Report>,
              Subscriber<IFeature8030MR::Report> {
    EventLines lines;
    void onButtonReport(const std::vector<Byte>& v) override { lines.add("g", toHex(v)); }
    void onButtonReport(const Byte& b) override { lines.add("m", U(b)); }
    void onButtonReport(const bool& on) override { lines.add("mr", on); }
};
}  // namespace

class MacroKeysTest : public RemoteFeatureTest {};

TEST_F(MacroKeysTest, GkeysCountLayoutAndReports) {
    auto f = attachResponding<Feature8010Gkey>();
    ASSERT_TRUE(f);
    answer(0, bytes({0x06}));
    answer(1, bytes({0x01, 0x02}));
    int count = 0;
    IFeature8010Gkey::GkeyLayout layout = 0;
    ASSERT_TRUE(f->GetCount(count));
    ASSERT_TRUE(f->GetPhysicalLayout(layout));
    EXPECT_EQ(count, 6);
    EXPECT_EQ(layout, 0x0102u);
    ASSERT_TRUE(f->EnableSoftwareControl(true));
    EXPECT_TRUE(lastCallIs(2, bytes({0x01})));
    EXPECT_FALSE(f->configured());

    host();
    GkeySink sink;
    sink.Subscriber<IFeature8010Gkey::Report>::subscribe(f, Delivery::Queued);
    Bytes sixteen;
    for (unsigned i = 0; i < 16; ++i) sixteen.push_back(B(i));
    notify(0, sixteen);
    f->processFeatureReport(0, bytes({1, 2, 3}));
    notify(1, sixteen);
    std::vector<std::string> mine;
    for (const auto& n : queuedEventNames())
        if (n.rfind("IFeature8010Gkey", 0) == 0) mine.push_back(n);
    EXPECT_EQ(mine, std::vector<std::string>{"IFeature8010Gkey::Report::onButtonReport"});
    pumpUntil([&] { return queuedEventNames().empty(); });
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"g " + toHex(sixteen)});
}

TEST_F(MacroKeysTest, MkeyLampsAndReports) {
    auto f = attachResponding<Feature8020Mkeys>();
    ASSERT_TRUE(f);
    struct Row {
        int mkey;
        int param;  // -1: refused without traffic
    } rows[] = {{1, 0x01}, {2, 0x02}, {3, 0x04}, {0, -1}, {4, -1}, {-1, -1}};
    for (const auto& r : rows) {
        markCalls();
        set_error(ERR_TIMEOUT);
        EXPECT_EQ(f->SetMkeyLED(r.mkey), r.param >= 0) << r.mkey;
        if (r.param >= 0) {
            EXPECT_TRUE(lastCallIs(1, bytes({unsigned(r.param)})));
        } else {
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(errcode, ERR_TIMEOUT);
        }
    }
    GkeySink sink;
    sink.Subscriber<IFeature8020Mkeys::Report>::subscribe(f, Delivery::Immediate);
    notify(0, bytes({0x05}));
    notify(1, bytes({0x05}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"m 5"});
}

TEST_F(MacroKeysTest, MrLampAndReports) {
    auto f = attachResponding<Feature8030MR>();
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->SetLED(true));
    EXPECT_TRUE(lastCallIs(0, bytes({0x01})));
    GkeySink sink;
    sink.Subscriber<IFeature8030MR::Report>::subscribe(f, Delivery::Immediate);
    notify(0, bytes({0x03}));
    notify(0, bytes({0x02}));
    notify(1, bytes({0x01}));
    EXPECT_EQ(sink.lines.take(), (std::vector<std::string>{"mr true", "mr false"}));
}
