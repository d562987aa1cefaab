// Special keys 0x1B04: control list, reporting, stored settings, notifications and other programs'
// changes, against the simulated remote's special-keys model.
#include <sstream>

#include "Features/Feature1B04SpecialKeys.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;
using sim::SpecialKeysModel;
namespace ctl = sim::controls;

namespace {

std::string join(const std::vector<unsigned>& v) {
    std::ostringstream out;
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << std::hex << v[i];
    return out.str();
}

// Every event as one line of text, in arrival order.
struct KeyAndMotionSink : Subscriber<IFeature1B04SpecialKeys::KeyReport>,
                 Subscriber<IFeature1B04SpecialKeys::RawXYReport> {
    std::mutex lock;
    std::vector<std::string> log;

    void add(std::string line) {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(std::move(line));
    }
    void onKeyChange(std::vector<unsigned> ids) override { add("keys " + join(ids)); }
    void OnKeyDiverted(unsigned swid, unsigned cid, bool changed, bool diverted, unsigned remap) override {
        std::ostringstream out;
        out << "diverted " << swid << " " << std::hex << cid << " " << changed << " " << diverted << " "
            << remap;
        add(out.str());
    }
    void onAnalyticsKeyEvents(std::vector<unsigned> ids, std::vector<unsigned> events) override {
        add("events " + join(ids) + " / " + join(events));
    }
    void onRawXY(int x, int y) override { add("raw " + std::to_string(x) + " " + std::to_string(y)); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(log, {});
    }
    template <class F>
    void attach(const std::shared_ptr<F>& f, Delivery delivery) {
        Subscriber<IFeature1B04SpecialKeys::KeyReport>::subscribe(f, delivery);
        Subscriber<IFeature1B04SpecialKeys::RawXYReport>::subscribe(f, delivery);
    }
};

std::vector<SpecialKeysModel::Control> lumenorControls() {
    return {{ctl::kPointer, 0xA8, SpecialKeysModel::kCanRawXY},
            {ctl::kNext, 0xA9, SpecialKeysModel::kCanKeyEvents},
            {ctl::kBack, 0xAB, SpecialKeysModel::kCanKeyEvents},
            {ctl::kLeftClick, 0x38, 0}};
}

}  // namespace

class SpecialKeys1B04Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        // A remote keeps the configuration cookie by which the device tells whether it kept our settings.
        cookie_ = std::make_shared<sim::CookieModel>();
        cookie_->install(remote_);
        model_ = std::make_shared<SpecialKeysModel>(lumenorControls());
        keys_ = attach<Feature1B04SpecialKeys>(model_);
        ASSERT_TRUE(keys_);
    }
    std::shared_ptr<sim::CookieModel> cookie_;
    std::shared_ptr<SpecialKeysModel> model_;
    std::shared_ptr<Feature1B04SpecialKeys> keys_;
};

TEST_F(SpecialKeys1B04Test, ControlListAndCapabilities) {
    unsigned count = 0;
    ASSERT_TRUE(keys_->GetCount(&count));
    EXPECT_EQ(count, 4u);
    struct Row {
        unsigned index, cid, secondId, capabilities;
    } rows[] = {
        {0, ctl::kPointer, 0xA8, 0x01}, {1, ctl::kNext, 0xA9, 0x04}, {3, ctl::kLeftClick, 0x38, 0x00}};
    for (const auto& r : rows) {
        unsigned cid = 0, second = 0, b5 = 9, b6 = 9;
        Byte b4 = B(9), b7 = B(9), caps = B(9);
        ASSERT_TRUE(keys_->GetCtrlIdInfo(r.index, &cid, &second, &b4, &b5, &b6, &b7, &caps)) << r.index;
        EXPECT_EQ(cid, r.cid);
        EXPECT_EQ(second, r.secondId);
        EXPECT_EQ(U(caps), r.capabilities);
        EXPECT_EQ(U(b4) + b5 + b6 + U(b7), 0u);
    }
    // The index goes out as one byte; every output may be left out.
    EXPECT_TRUE(keys_->GetCtrlIdInfo(0x102, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(lastCallIs(1, bytes({0x02})));

    // Five bytes read the rest as 0; four are too short.
    answerNext(1, bytes({0x00, 0xDB, 0x00, 0xAB, 0x07}), true);
    unsigned cid = 0;
    Byte b4{}, caps = B(0xFF);
    ASSERT_TRUE(keys_->GetCtrlIdInfo(5, &cid, nullptr, &b4, nullptr, nullptr, nullptr, &caps));
    EXPECT_EQ(cid, 0xDBu);
    EXPECT_EQ(U(b4), 7u);
    EXPECT_EQ(U(caps), 0u);
    answerNext(1, bytes({0x00, 0xDB, 0x00, 0xAB}), true);
    EXPECT_FALSE(keys_->GetCtrlIdInfo(6, &cid, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);

    // Counts and control records may come from the reply cache; reporting is always asked.
    markCalls();
    EXPECT_TRUE(keys_->GetCount(&count));
    EXPECT_TRUE(keys_->GetCtrlIdInfo(0, &cid, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(keys_->GetCtrlIdReporting(ctl::kNext, nullptr, nullptr, nullptr));
    EXPECT_TRUE(keys_->GetCtrlIdReporting(ctl::kNext, nullptr, nullptr, nullptr));
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 2u);

    // An index the remote does not have: its error passes through.
    EXPECT_FALSE(keys_->GetCtrlIdInfo(9, &cid, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrOutOfRange);
}

TEST_F(SpecialKeys1B04Test, ReportingWritesAndReads) {
    struct Row {
        unsigned cid, reporting, remap, analytics;
        unsigned readAnalytics;  // only bit 0 comes back
    } rows[] = {{ctl::kNext, 0x03, 0, 0, 0},
                {ctl::kPointer, 0x33, 0, 0, 0},
                {ctl::kBack, 0x02, 0x1234, 0x03, 1},
                {ctl::kLeftClick, 0x00, 0, 0, 0}};
    for (const auto& r : rows) {
        ASSERT_TRUE(keys_->SetCtrlIdReporting(r.cid, B(r.reporting), r.remap, B(r.analytics))) << r.cid;
        // Six parameter bytes: a long report with function 3.
        EXPECT_EQ(U(reportsToFeature().back()[0]), 0x11u);
        EXPECT_TRUE(lastCallIs(
            3, bytes({r.cid >> 8, r.cid & 0xFF, r.reporting, r.remap >> 8, r.remap & 0xFF, r.analytics})));
        Byte reporting{}, analytics = B(0xFF);
        unsigned remap = 99;
        ASSERT_TRUE(keys_->GetCtrlIdReporting(r.cid, &reporting, &remap, &analytics));
        EXPECT_TRUE(lastCallIs(2, bytes({r.cid >> 8, r.cid & 0xFF})));
        EXPECT_EQ(U(reporting), r.reporting);
        EXPECT_EQ(remap, r.remap);
        EXPECT_EQ(U(analytics), r.readAnalytics);
    }
    // Three bytes give remap 0 and analytics 0.
    answerNext(2, bytes({0x00, 0xD9, 0x03}), true);
    Byte reporting{}, analytics = B(0xFF);
    unsigned remap = 99;
    ASSERT_TRUE(keys_->GetCtrlIdReporting(ctl::kNext, &reporting, &remap, &analytics));
    EXPECT_EQ(U(reporting), 3u);
    EXPECT_EQ(remap, 0u);
    EXPECT_EQ(U(analytics), 0u);
    // The first write claimed the configuration once.
    EXPECT_TRUE(keys_->configured());
}

TEST_F(SpecialKeys1B04Test, FailedWritesOtherThanNotConnectedAreNotStored) {
    struct Row {
        std::uint8_t error;
        ErrorCode expected;
    } rows[] = {{sim::krn20::kErrHardware, ErrorCode(ERR_KRN20_BASE + 4)},
                {sim::krn20::kErrInvalidArgument, ErrorCode(ERR_KRN20_BASE + 2)}};
    // Claimed first, so that the next command is the write itself.
    ASSERT_TRUE(keys_->SetCtrlIdReporting(ctl::kBack, B(0x03), 0, B(0)));
    for (const auto& r : rows) {
        remote_->errorNext(r.error);
        EXPECT_FALSE(keys_->SetCtrlIdReporting(ctl::kNext, B(0x03), 0, B(0))) << unsigned(r.error);
        EXPECT_EQ(errcode, r.expected);
        EXPECT_TRUE(keys_->pendingSettings().empty());
        EXPECT_FALSE(keys_->pending());
    }
    // A remote that does not answer at all: time-out, nothing stored.
    timing::set_scale(0.0005);
    remote_->silenceNext(sim::RemoteModel::kForever);
    EXPECT_FALSE(keys_->SetCtrlIdReporting(ctl::kNext, B(0x03), 0, B(0)));
    EXPECT_EQ(errcode, ERR_TIMEOUT);
    EXPECT_TRUE(keys_->pendingSettings().empty());
}

TEST_F(SpecialKeys1B04Test, SettingsStoredWhileAwayAreReplayedInOrderAtReconnection) {
    // A wireless remote, configured while in range: it holds our cookie.
    freshRemote();
    cookie_->install(remote_);
    keys_ = attach<Feature1B04SpecialKeys>(model_, BusType::Bluetooth);
    host();
    events();
    ASSERT_TRUE(keys_->SetCtrlIdReporting(ctl::kBack, B(0x03), 0, B(0)));
    model_->clearWrites();

    // Out of range: the engine finds it silent and gone; the settings are kept, in order.
    remote_->setSwitchedOff(true);
    const unsigned writes[][2] = {{ctl::kNext, 0x03}, {ctl::kPointer, 0x33}, {ctl::kNext, 0x02}};
    for (const auto& w : writes) {
        EXPECT_TRUE(keys_->SetCtrlIdReporting(w[0], B(w[1]), 0, B(0)));
        EXPECT_EQ(errcode, ERR_NONE);
        EXPECT_EQ(errcode_sys, 0u);
        EXPECT_EQ(errcode_str, nullptr);
    }
    EXPECT_EQ(keys_->pendingSettings().size(), 3u);
    EXPECT_TRUE(keys_->pending());
    EXPECT_TRUE(model_->writes().empty());

    // Back in range: the device replays them and keeps its configuration.
    remote_->setSwitchedOff(false);
    device_->confirm_configuration();
    ASSERT_TRUE(pumpUntil([&] { return events().connectCount() == 1; }));
    EXPECT_TRUE(events().lastKept());
    const auto sent = model_->writes();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].controlId, writes[i][0]);
        EXPECT_EQ(sent[i].reporting.flags, writes[i][1]);
    }
    EXPECT_EQ(model_->reporting(ctl::kNext).flags, 0x02);  // the last one counts
    EXPECT_TRUE(keys_->pendingSettings().empty());
    EXPECT_FALSE(keys_->pending());
    EXPECT_TRUE(keys_->configured());
}

TEST_F(SpecialKeys1B04Test, AFailedReplayKeepsTheWholeListForTheNextOne) {
    disconnect();
    ASSERT_TRUE(keys_->SetCtrlIdReporting(ctl::kNext, B(0x03), 0, B(0)));
    ASSERT_TRUE(keys_->SetCtrlIdReporting(ctl::kBack, B(0x03), 0, B(0)));
    // The remote refuses the second entry: the replay stops there and both entries stay.
    script_->setScript([&](const sim::Frame& f, sim::RemoteModel&) -> std::optional<std::vector<sim::Frame>> {
        if (U(f[2]) == unsigned(index_) && U(f[5]) == ctl::kBack)
            return std::vector<sim::Frame>{sim::errorFrame20(f, sim::krn20::kErrHardware)};
        return std::nullopt;
    });
    reconnect();
    EXPECT_FALSE(keys_->process_pending_changes_base(false));
    EXPECT_EQ(keys_->pendingSettings().size(), 2u);
    EXPECT_TRUE(keys_->pending());
    // The next replay starts again from the first entry.
    script_->setScript(nullptr);
    model_->clearWrites();
    EXPECT_TRUE(keys_->process_pending_changes_base(false));
    const auto writes = model_->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].controlId, ctl::kNext);
    EXPECT_EQ(writes[1].controlId, ctl::kBack);
    EXPECT_TRUE(keys_->pendingSettings().empty());
    EXPECT_FALSE(keys_->pending());
}

TEST_F(SpecialKeys1B04Test, NotificationsBecomeEventsWithTheirTraceNames) {
    host();
    KeyAndMotionSink sink;
    sink.attach(keys_, Delivery::Queued);
    struct Row {
        int event;
        Bytes payload;
        bool direct;  // handed to the feature as the reader would, with this exact length
        std::string expected;
        std::string trace;
    } rows[] = {
        {0, bytes({0x00, 0xD9, 0, 0, 0, 0, 0, 0}), false, "keys d9 0 0 0",
         "Feature1B04SpecialKeys::KeyReport::onKeyChange"},
        {0, bytes({0x00, 0xD9, 0x00, 0xDB, 0x00, 0x50, 0x01, 0x23}), false, "keys d9 db 50 123",
         "Feature1B04SpecialKeys::KeyReport::onKeyChange"},
        {0, Bytes(16, B(0)), false, "keys 0 0 0 0", "Feature1B04SpecialKeys::KeyReport::onKeyChange"},
        {1, bytes({0xFF, 0xFE, 0x00, 0x03, 0, 0, 0, 0}), false, "raw -2 3",
         "Feature1B04SpecialKeys::RawXYReport::onRawXY"},
        {1, bytes({0x80, 0x00, 0x7F, 0xFF, 0, 0, 0, 0}), false, "raw -32768 32767",
         "Feature1B04SpecialKeys::RawXYReport::onRawXY"},
        {2, bytes({0x00, 0xD9, 0x01, 0x00, 0xDB, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false,
         "events d9 db 0 0 0 / 1 2 0 0 0", "Feature1B04SpecialKeys::KeyReport::onAnalyticsKeyEvents"},
        {0, bytes({0x00, 0xD9, 0, 0, 0, 0, 0}), true, "", ""},              // 7 bytes: dropped
        {2, bytes({0x00, 0xD9, 0x01, 0, 0, 0, 0, 0, 0, 0}), true, "", ""},  // 10 bytes for event 2: dropped
        {3, Bytes(16, B(0)), false, "", ""},                                // unknown event number
    };
    for (const auto& r : rows) {
        if (r.direct) {
            keys_->processFeatureReport(r.event, r.payload);
        } else {
            notify(r.event, r.payload);
        }
        const auto names = queuedEventNames();
        pump();
        const auto log = sink.take();
        if (r.expected.empty()) {
            EXPECT_TRUE(log.empty()) << r.event << " " << (log.empty() ? "" : log[0]);
            EXPECT_TRUE(names.empty());
        } else {
            EXPECT_EQ(log, std::vector<std::string>{r.expected});
            EXPECT_EQ(names, std::vector<std::string>{r.trace});
        }
    }
}

TEST_F(SpecialKeys1B04Test, AnotherProgramsReportingChangeIsRaised) {
    KeyAndMotionSink sink;
    sink.attach(keys_, Delivery::Immediate);
    struct Row {
        unsigned function;
        Bytes payload;
        std::vector<std::string> expected;
    } rows[] = {
        {3, bytes({0x00, 0x50, 0x03, 0x00, 0x00}), {"diverted 3 50 1 1 0"}},
        {3, bytes({0x00, 0xD9, 0x02, 0x00, 0xDB, 0x00}), {"diverted 3 d9 1 0 db"}},
        {3, bytes({0x00, 0xD8, 0x01, 0x00, 0x00}), {"diverted 3 d8 0 1 0"}},
        {2, bytes({0x00, 0x50, 0x03, 0x00, 0x00}), {}},
    };
    for (const auto& r : rows) {
        foreignReply(r.function, kForeignSwid, r.payload);
        EXPECT_EQ(sink.take(), r.expected) << r.function;
    }
    // Nothing of ours changed.
    EXPECT_TRUE(keys_->pendingSettings().empty());
}

// An answer to one of our own writes that comes after its exchange gave up carries our software id:
// it is no other program's change, so nothing is raised. The same reply from another id still is.
TEST_F(SpecialKeys1B04Test, ALateAnswerToOurOwnWriteIsNoOtherProgramsChange) {
    KeyAndMotionSink sink;
    sink.attach(keys_, Delivery::Immediate);
    ASSERT_TRUE(keys_->SetCtrlIdReporting(ctl::kNext, B(0x03), 0, B(0)));
    const Bytes echo = bytes({0x00, ctl::kNext, 0x03, 0x00, 0x00, 0x00});
    foreignReply(3, unsigned(device_->swid()), echo);
    EXPECT_TRUE(sink.take().empty()) << "our own late answer was told as another program's";
    foreignReply(3, kForeignSwid, echo);
    EXPECT_EQ(sink.take(), std::vector<std::string>{"diverted 3 d9 1 1 0"});
}
