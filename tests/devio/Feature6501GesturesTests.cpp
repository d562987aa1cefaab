// Self-describing gestures 0x6501: descriptor parsing and paging, enable and divert bits, gesture attributes
// and parameters, groups, notification decoding and other programs' changes, against a scripted touch
// device that answers from its descriptor and its bit and value tables.
#include <map>
#include <mutex>
#include <sstream>

#include "Features/Feature6501Gestures.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;
using GestureInfo = IFeature6501Gestures::GestureInfo;

namespace {

constexpr unsigned kEnd = 0x0100;

// A touch device: its descriptor words, its enable and divert bytes and its value tables.
struct TouchDevice {
    std::mutex lock;
    std::vector<unsigned> words;
    Bytes enableBits = Bytes(8, B(0)), divertBits = Bytes(8, B(0));
    std::map<unsigned, Bytes> specs, defaults, params;

    sim::RemoteModel::Handler handler() {
        return [this](std::uint8_t fn, const sim::Frame& p, std::uint8_t) -> sim::Answer {
            std::lock_guard<std::mutex> guard(lock);
            auto at = [&p](std::size_t i) { return i < p.size() ? U(p[i]) : 0u; };
            switch (fn) {
                case 0: {
                    const unsigned offset = (at(0) << 8) | at(1);
                    Bytes page;
                    for (unsigned i = offset; i < offset + 8; ++i) {
                        const unsigned w = i < words.size() ? words[i] : 0;
                        page.push_back(B(w >> 8));
                        page.push_back(B(w));
                    }
                    return sim::Answer::longData(page);
                }
                case 1:
                case 3: {
                    const auto& bits = fn == 1 ? enableBits : divertBits;
                    return sim::Answer::data({U(bits[at(0) % 8]) & at(2)});
                }
                case 2:
                case 4: {
                    auto& bits = fn == 2 ? enableBits : divertBits;
                    auto& b = bits[at(0) % 8];
                    b = B((U(b) & ~at(2)) | (at(3) & at(2)));
                    return sim::Answer::data({});
                }
                case 5:
                case 6:
                case 7: {
                    auto& table = fn == 5 ? specs : fn == 6 ? defaults : params;
                    auto it = table.find(at(0));
                    if (it == table.end()) return sim::Answer::fail(sim::krn20::kErrOutOfRange);
                    return sim::Answer::longData(it->second);
                }
                default:
                    return sim::Answer::data({});
            }
        };
    }
};

std::string line(std::initializer_list<long> values) {
    std::ostringstream out;
    bool first = true;
    for (long v : values) {
        out << (first ? "" : " ") << v;
        first = false;
    }
    return out.str();
}

// Every event as one line, in arrival order.
struct GestureAttributeSink : Subscriber<IFeature6501Gestures::GestureReport> {
    using E = IFeature6501Gestures::EventType;
    using G = IFeature6501Gestures::GestureId;
    std::mutex lock;
    std::vector<std::string> log;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(s);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(log, {});
    }
    void OnGestureTriggerXY(unsigned i, G id, E t, int x, int y) override {
        add("xy " + line({long(i), long(id), long(t), x, y}));
    }
    void OnGestureDxDy(unsigned i, G id, E t, int n, int a, int b, int c, int d) override {
        add("dxdy " + line({long(i), long(id), long(t), n, a, b, c, d}));
    }
    void OnGestureFingerStart(unsigned i, G id, E t, int a, int b, int c, int d) override {
        add("start " + line({long(i), long(id), long(t), a, b, c, d}));
    }
    void OnGestureFingerProgress(unsigned i, G id, E t, int n, int a, int b, int c, int d) override {
        add("progress " + line({long(i), long(id), long(t), n, a, b, c, d}));
    }
    void OnGestureUnknown(unsigned i, G id, E t, const std::vector<Byte>& data) override {
        add("unknown " + line({long(i), long(id), long(t)}) + " " + toHex(data));
    }
    void OnGestureEnabled(unsigned swid, unsigned g, bool on) override {
        add("enabled " + line({long(swid), long(g), long(on)}));
    }
    void OnGestureDiverted(unsigned swid, unsigned g, bool on) override {
        add("diverted " + line({long(swid), long(g), long(on)}));
    }
    void OnParamChange(unsigned swid, unsigned index, const std::vector<Byte>& value) override {
        add("param " + line({long(swid), long(index)}) + " " + toHex(value));
    }
};

}  // namespace

class Gestures6501Test : public RemoteFeatureTest {
  protected:
    std::shared_ptr<Feature6501Gestures> start(std::vector<unsigned> words) {
        freshRemote();
        device_model_ = std::make_shared<TouchDevice>();
        device_model_->words = std::move(words);
        gestures_ = attachScripted<Feature6501Gestures>(0x6501, device_model_->handler());
        EXPECT_TRUE(gestures_);
        return gestures_;
    }
    // Functions of the commands sent since the last mark.
    std::vector<unsigned> functions() const {
        std::vector<unsigned> out;
        for (const auto& c : calls()) out.push_back(c.first);
        return out;
    }
    GestureInfo info(unsigned g) {
        GestureInfo i;
        EXPECT_TRUE(gestures_->GetGestureInfo(g, &i)) << g << " errcode " << errcode;
        return i;
    }

    std::shared_ptr<TouchDevice> device_model_;
    std::shared_ptr<Feature6501Gestures> gestures_;
};

TEST_F(Gestures6501Test, DescriptorWordsBuildTheGestureTable) {
    struct Row {
        const char* what;
        std::vector<unsigned> words;
        unsigned gesture;
        std::function<void(const GestureInfo&)> check;
    } rows[] = {
        {"first gesture word 0x8301",
         {0x8301, kEnd},
         0,
         [](const GestureInfo& i) {
             EXPECT_EQ(i.gesture_id, 0x01u);
             EXPECT_EQ(i.kind, 2u);
             EXPECT_TRUE(i.can_enable && i.can_divert);
             EXPECT_EQ(i.enable_index, 0u);
             EXPECT_EQ(i.divert_index, 0u);
         }},
        {"enable and divert indexes count the gestures before",
         {0x8101, 0x8204, 0x830A, 0xBC0B, kEnd},
         2,
         [](const GestureInfo& i) {
             EXPECT_EQ(i.gesture_id, 0x0Au);
             EXPECT_EQ(i.enable_index, 1u);
             EXPECT_EQ(i.divert_index, 1u);
         }},
        {"flag bits 10 to 13",
         {0xBC0B, kEnd},
         0,
         [](const GestureInfo& i) {
             EXPECT_FALSE(i.can_enable || i.can_divert);
             EXPECT_TRUE(i.flag_bit10 && i.flag_bit11 && i.flag_bit12 && i.flag_bit13);
             EXPECT_EQ(i.kind, 7u);
         }},
        {"prefix word",
         {0x0227, 0x8062, kEnd},
         0,
         [](const GestureInfo& i) {
             EXPECT_EQ(i.gesture_id, 0x2762u);
             EXPECT_EQ(i.kind, 4u);
         }},
        {"prefix is used once",
         {0x0227, 0x4101, 0x8062, kEnd},
         0,
         [](const GestureInfo& i) {
             EXPECT_EQ(i.gesture_id, 0x62u);
             ASSERT_EQ(i.specs.size(), 1u);
             EXPECT_EQ(i.specs[0].id, 0x2701u);
         }},
        {"auxiliary words accumulate",
         {0x0312, 0x0334, 0x1005, kEnd},
         0,
         [](const GestureInfo& i) {
             EXPECT_EQ(i.aux_value, 0x1234u);
             EXPECT_EQ(i.gesture_id, 0x05u);
         }},
        {"attribute of size 2 and id 1",
         {0x4201, 0x8001, kEnd},
         0,
         [](const GestureInfo& i) {
             ASSERT_EQ(i.specs.size(), 1u);
             EXPECT_EQ(i.specs[0].id, 1u);
             EXPECT_EQ(i.specs[0].size, 2u);
             EXPECT_EQ(i.specs[0].index, 0u);
         }},
        {"parameters, flagged for T = 3, and task references",
         {0x2301, 0x3102, 0x0201, 0x7456, 0x6007, 0x5009, kEnd},
         0,
         [](const GestureInfo& i) {
             ASSERT_EQ(i.params.size(), 2u);
             EXPECT_FALSE(i.params[0].flag);
             EXPECT_EQ(i.params[0].size, 3u);
             EXPECT_TRUE(i.params[1].flag);
             EXPECT_EQ(i.params[1].index, 1u);
             ASSERT_EQ(i.tasks.size(), 2u);
             EXPECT_TRUE(i.tasks[0].first_flag);
             EXPECT_EQ(i.tasks[0].id, 0x1456u);
             EXPECT_TRUE(i.tasks[1].second_flag);
             EXPECT_EQ(i.tasks[1].id, 0x007u);
             EXPECT_EQ(i.gesture_id, 0x09u);
         }},
        {"modifiers before group operation 3 are lost",
         {0x4201, 0x0403, 0x8001, kEnd},
         0,
         [](const GestureInfo& i) { EXPECT_TRUE(i.specs.empty()); }},
        {"modifiers before an unknown group operation are lost",
         {0x2101, 0x0409, 0x8001, kEnd},
         0,
         [](const GestureInfo& i) { EXPECT_TRUE(i.params.empty()); }},
        {"level 0 and a pushed level come before the gesture's own",
         {0x2101, 0x0400, 0x4202, 0x0402, 0x2103, 0x8005, kEnd},
         0,
         [](const GestureInfo& i) {
             ASSERT_EQ(i.params.size(), 2u);
             EXPECT_EQ(i.params[0].id, 1u);
             EXPECT_EQ(i.params[1].id, 3u);
             EXPECT_EQ(i.params[1].index, 1u);
             ASSERT_EQ(i.specs.size(), 1u);
             EXPECT_EQ(i.specs[0].id, 2u);
         }},
        {"a pushed level is popped, level 0 is emptied",
         {0x2101, 0x0400, 0x4202, 0x0402, 0x0403, 0x0403, 0x8005, 0x0401, 0x8006, kEnd},
         1,
         [](const GestureInfo& i) {
             EXPECT_TRUE(i.params.empty());
             EXPECT_TRUE(i.specs.empty());
         }},
        {"ignored words",
         {0x0512, 0x0FFF, 0x8001, kEnd},
         0,
         [](const GestureInfo& i) { EXPECT_EQ(i.gesture_id, 1u); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        start(r.words);
        r.check(info(r.gesture));
    }
}

TEST_F(Gestures6501Test, ReportKindsFollowTheTable) {
    const std::pair<unsigned, unsigned> rows[] = {{0x01, 2}, {0x0A, 2},   {0x14, 4},   {0x2E, 4}, {0x49, 4},
                                                  {0x50, 5}, {0x53, 5},   {0x57, 6},   {0x5A, 3}, {0x63, 3},
                                                  {0x64, 7}, {0x2762, 4}, {0x27D4, 4}, {0x00, 7}, {0x2D, 7}};
    for (const auto& [id, kind] : rows) EXPECT_EQ(Feature6501Gestures::report_kind(id), kind) << id;
}

TEST_F(Gestures6501Test, DescriptorIsReadPageByPageOnlyAsFarAsNeeded) {
    // Ten gestures, eight words a page: gesture 3 needs one page, gesture 9 a second.
    std::vector<unsigned> words;
    for (unsigned i = 0; i < 10; ++i) words.push_back(0x8100 | (0x10 + i));
    words.push_back(kEnd);
    start(words);
    EXPECT_EQ(info(3).gesture_id, 0x13u);
    auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(lastCallIs(0, bytes({0x00, 0x00})));
    EXPECT_EQ(info(9).gesture_id, 0x19u);
    EXPECT_TRUE(lastCallIs(0, bytes({0x00, 0x08})));
    // The end word completes the descriptor: beyond it nothing is asked any more.
    markCalls();
    GestureInfo i;
    EXPECT_FALSE(gestures_->GetGestureInfo(10, &i));
    EXPECT_EQ(errcode, ERR_GESTURE_DESCRIPTOR);
    unsigned w = 0;
    ASSERT_TRUE(gestures_->GetRawDescriptor(9, &w));
    EXPECT_EQ(w, 0x8119u);
    EXPECT_FALSE(gestures_->GetRawDescriptor(10, &w));
    EXPECT_EQ(errcode, ERR_GESTURE_DESCRIPTOR);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Gestures6501Test, RawDescriptorReadsOnUntilTheWordExists) {
    start({0x4101, 0x4102, 0x4103, 0x4104, 0x4105, 0x4106, 0x4107, 0x4108, 0x4109, 0x8001, kEnd});
    unsigned w = 0;
    ASSERT_TRUE(gestures_->GetRawDescriptor(8, &w));
    EXPECT_EQ(w, 0x4109u);
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_TRUE(gestures_->GetRawDescriptor(0, nullptr));
}

TEST_F(Gestures6501Test, PagingStopsPastAThousandWords) {
    struct Row {
        const char* what;
        unsigned firstPageWords;  // the first page is cut to this many words
        unsigned lastReadable;    // last word index that can be read
        unsigned lastOffset;      // offset of the last page asked
    } rows[] = {{"full pages", 8, 999, 992}, {"a short first page", 7, 1006, 999}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // No gesture ever comes: only auxiliary words.
        start(std::vector<unsigned>(1100, 0x0300));
        Bytes first;
        for (unsigned i = 0; i < r.firstPageWords; ++i) first.insert(first.end(), {B(0x03), B(0x00)});
        // Sent exactly, without padding.
        answerNext(0, first, true);
        unsigned w = 0;
        EXPECT_FALSE(gestures_->GetGestureInfo(0, nullptr));
        EXPECT_EQ(errcode, ERR_ECHO_MISMATCH);
        ASSERT_TRUE(gestures_->GetRawDescriptor(r.lastReadable, &w));
        EXPECT_FALSE(gestures_->GetRawDescriptor(r.lastReadable + 1, &w));
        EXPECT_EQ(errcode, ERR_ECHO_MISMATCH);
        const auto [fn, params] = calls().back();
        EXPECT_EQ(fn, 0u);
        EXPECT_EQ((U(params[0]) << 8) | U(params[1]), r.lastOffset);
    }
}

TEST_F(Gestures6501Test, BadPagesFailAndKeepWhatWasParsed) {
    struct Row {
        const char* what;
        Bytes page;
        ErrorCode code;
    } rows[] = {
        {"page starting with a zero byte", bytes({0x00, 0x81, 0x01}), ERR_SHORT_REPLY},
        {"15 bytes, the last word cut",
         bytes({0x41, 0x01, 0x41, 0x02, 0x41, 0x03, 0x41, 0x04, 0x41, 0x05, 0x41, 0x06, 0x41, 0x07, 0x81}),
         ERR_ECHO_MISMATCH}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        start({0x8301, 0x8302, 0x8303});
        ASSERT_EQ(info(0).gesture_id, 1u);
        // Gesture 3 needs the page at offset 3.
        answerNext(0, r.page, true);
        EXPECT_FALSE(gestures_->GetGestureInfo(3, nullptr));
        EXPECT_EQ(errcode, r.code);
        EXPECT_EQ(info(2).gesture_id, 3u);
    }
    // A padding word ends a page; the next request starts at it, and a device that answers it again fails.
    start({0x8301, 0x0000, 0x8302});
    EXPECT_EQ(info(0).gesture_id, 1u);
    EXPECT_FALSE(gestures_->GetGestureInfo(1, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(lastCallIs(0, bytes({0x00, 0x01})));
}

TEST_F(Gestures6501Test, AFailedPageCommandKeepsItsError) {
    start({0x8301, kEnd});
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_FALSE(gestures_->GetGestureInfo(0, nullptr));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    EXPECT_EQ(info(0).gesture_id, 1u);
}

TEST_F(Gestures6501Test, EnableAndDivertBitsOnTheWire) {
    // Gestures 0-9 can be enabled; gesture 10 can only be diverted, gesture 11 neither.
    std::vector<unsigned> words;
    for (unsigned i = 0; i < 10; ++i) words.push_back(0x8100 | i);
    words.insert(words.end(), {0x8280, 0x8081, kEnd});
    start(words);
    ASSERT_TRUE(gestures_->Enable(9, true, 0));
    // Bit 9: byte 1, mask 0x02.
    EXPECT_TRUE(lastCallIs(2, bytes({0x01, 0x01, 0x02, 0x02})));
    bool on = false;
    ASSERT_TRUE(gestures_->IsEnabled(9, &on, 0));
    EXPECT_TRUE(lastCallIs(1, bytes({0x01, 0x01, 0x02})));
    EXPECT_TRUE(on);
    ASSERT_TRUE(gestures_->Enable(9, false, 0));
    EXPECT_TRUE(lastCallIs(2, bytes({0x01, 0x01, 0x02, 0x00})));
    ASSERT_TRUE(gestures_->IsEnabled(9, &on, 0));
    EXPECT_FALSE(on);
    EXPECT_TRUE(gestures_->configured());

    // Refusals before any traffic.
    struct Row {
        std::function<bool()> op;
        ErrorCode code;
    } rows[] = {{[&] { return gestures_->Enable(10, true, 0); }, ERR_GESTURE_PARAMETER},
                {[&] { return gestures_->IsDiverted(11, nullptr, 0); }, ERR_GESTURE_PARAMETER},
                {[&] { return gestures_->IsEnabled(12, nullptr, 0); }, ERR_GESTURE_DESCRIPTOR},
                {[&] { return gestures_->IsEnabled(0, nullptr, 7); }, ERR_GESTURE_GROUP}};
    for (auto& r : rows) {
        markCalls();
        EXPECT_FALSE(r.op());
        EXPECT_EQ(errcode, r.code);
        EXPECT_TRUE(calls().empty());
    }
    // Gesture 10 is divert bit 0.
    ASSERT_TRUE(gestures_->Divert(10, true, 0));
    EXPECT_TRUE(lastCallIs(4, bytes({0x00, 0x01, 0x01, 0x01})));
    ASSERT_TRUE(gestures_->IsDiverted(10, &on, 0));
    EXPECT_TRUE(lastCallIs(3, bytes({0x00, 0x01, 0x01})));
    EXPECT_TRUE(on);
}

TEST_F(Gestures6501Test, DivertingLoadsTheFieldWidthsOnce) {
    // Spec 0: selector width; gesture 0 has specs 1 (widths) and 2 (count flag) of its own.
    start({0x4101, 0x0400, 0x4302, 0x4203, 0x4909, 0x8201, 0x8202, kEnd});
    device_model_->specs = {{0, bytes({6})}, {1, bytes({4, 5, 6})}, {2, bytes({0x00, 0x01})}, {3, bytes({})}};
    ASSERT_TRUE(gestures_->DivertNow(0, true));
    // Selector width, then the gesture's widths (id 2) and count flag (id 3) in descriptor order.
    std::vector<std::pair<unsigned, unsigned>> reads;
    for (const auto& [fn, p] : calls())
        if (fn == 5) reads.emplace_back(U(p[0]), U(p[1]));
    const std::vector<std::pair<unsigned, unsigned>> expected{{0, 0xFF}, {1, 0xFF}, {2, 0xFF}};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(functions().back(), 4u);
    GestureInfo i = info(0);
    EXPECT_TRUE(i.widths_loaded);
    EXPECT_EQ(i.field_widths, bytes({4, 5, 6}));
    EXPECT_EQ(i.count_flag, 1u);
    markCalls();
    ASSERT_TRUE(gestures_->DivertNow(0, false));
    EXPECT_EQ(functions(), std::vector<unsigned>{4});
    // Gesture 1 has only level 0's selector spec, which is not read again.
    ASSERT_TRUE(gestures_->IsDiverted(1, nullptr, 0));
    EXPECT_EQ(functions(), (std::vector<unsigned>{4, 3}));
    // A gesture attribute that cannot be read fails the divert and is not tried again.
    start({0x4101, 0x8201, kEnd});
    device_model_->specs.clear();
    EXPECT_FALSE(gestures_->IsDiverted(0, nullptr, 0));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrOutOfRange);
    device_model_->specs[0] = bytes({8});
    markCalls();
    EXPECT_TRUE(gestures_->IsDiverted(0, nullptr, 0));
    EXPECT_EQ(functions(), std::vector<unsigned>{3});
}

TEST_F(Gestures6501Test, AttributesAndParameters) {
    // Spec 0 of size 2, param 0 of size 1, param 1 of size 3.
    start({0x4201, 0x2102, 0x2303, 0x8001, kEnd});
    device_model_->specs[0] = bytes({0xAA, 0xBB, 0xCC});
    device_model_->defaults[1] = bytes({0x01});
    device_model_->params[1] = bytes({0x07, 0x08, 0x09, 0x0A});
    ASSERT_TRUE(gestures_->GetGestureInfo(0, nullptr));
    Bytes v;
    ASSERT_TRUE(gestures_->GetSpec(0, &v, 0));
    EXPECT_EQ(v, bytes({0xAA, 0xBB}));  // cut to the size
    EXPECT_TRUE(lastCallIs(5, bytes({0x00, 0xFF})));
    ASSERT_TRUE(gestures_->ParamDefault(1, &v, 0));
    EXPECT_EQ(v, bytes({0x01, 0x00, 0x00}));  // padded to the size
    ASSERT_TRUE(gestures_->GetParam(1, &v, 0));
    EXPECT_EQ(v, bytes({0x07, 0x08, 0x09}));
    // Gesture attributes and defaults may come from the reply cache; parameters are always asked.
    markCalls();
    EXPECT_TRUE(gestures_->GetSpec(0, &v, 0));
    EXPECT_TRUE(gestures_->ParamDefault(1, &v, 0));
    EXPECT_TRUE(gestures_->GetParam(1, &v, 0));
    EXPECT_EQ(functions(), std::vector<unsigned>{7});

    ASSERT_TRUE(gestures_->SetParam(1, bytes({1, 2, 3}), 0));
    EXPECT_TRUE(lastCallIs(8, bytes({0x01, 1, 2, 3, 0xFF})));
    struct Row {
        std::function<bool()> op;
        ErrorCode code;
    } rows[] = {{[&] { return gestures_->GetSpec(1, &v, 0); }, ERR_GESTURE_PARAMETER},
                {[&] { return gestures_->GetParam(2, &v, 0); }, ERR_GESTURE_PARAMETER},
                {[&] { return gestures_->SetParamNow(2, bytes({1})); }, ERR_GESTURE_PARAMETER},
                {[&] {
                     return gestures_->SetParam(1, bytes({1, 2}), 0);
                 },
                 ERR_GESTURE_SIZE},
                {[&] { return gestures_->GetSpec(0, &v, 3); }, ERR_GESTURE_GROUP}};
    for (auto& r : rows) {
        markCalls();
        EXPECT_FALSE(r.op());
        EXPECT_EQ(errcode, r.code);
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(Gestures6501Test, GroupsReadOnceAndWriteAtTheClose) {
    // Gestures 0-2 can be enabled and diverted; spec 0 selector width; param 0 of size 2.
    start({0x4101, 0x0400, 0x2201, 0x8301, 0x8302, 0x8303, kEnd});
    device_model_->specs[0] = bytes({8});
    device_model_->params[0] = bytes({5, 6});
    const unsigned g = gestures_->GroupOpen();
    EXPECT_EQ(g, 1u);
    EXPECT_EQ(gestures_->GroupOpen(), 2u);
    ASSERT_TRUE(gestures_->GroupIsEnabled(g, {0, 1}));
    EXPECT_EQ(functions(), (std::vector<unsigned>{0, 1, 1}));
    markCalls();
    bool on = true;
    ASSERT_TRUE(gestures_->IsEnabled(1, &on, g));
    EXPECT_FALSE(on);
    ASSERT_TRUE(gestures_->GroupIsEnabled(g, {}));
    // Writes wait for the close; reads inside the group see them.
    ASSERT_TRUE(gestures_->Enable(2, true, g));
    ASSERT_TRUE(gestures_->Enable(0, true, g));
    ASSERT_TRUE(gestures_->IsEnabled(2, &on, g));
    EXPECT_TRUE(on);
    ASSERT_TRUE(gestures_->Divert(1, true, g));
    ASSERT_TRUE(gestures_->SetParam(0, bytes({9, 9}), g));
    Bytes v;
    ASSERT_TRUE(gestures_->GetParam(0, &v, g));
    EXPECT_EQ(v, bytes({9, 9}));
    EXPECT_TRUE(calls().empty());
    // Enables in ascending order, the widths, the diverts, the parameters: one command each.
    ASSERT_TRUE(gestures_->GroupClose(g));
    auto sent = calls();
    std::vector<unsigned> fns;
    for (auto& c : sent) fns.push_back(c.first);
    EXPECT_EQ(fns, (std::vector<unsigned>{2, 2, 5, 4, 8}));
    EXPECT_EQ(U(sent[0].second[3]), 0x01u);  // gesture 0, bit 0
    EXPECT_EQ(U(sent[1].second[3]), 0x04u);  // gesture 2, bit 2
    EXPECT_EQ(U(sent[3].second[3]), 0x02u);  // divert gesture 1, bit 1
    EXPECT_TRUE(lastCallIs(8, bytes({0x00, 9, 9, 0xFF})));
    // A closed group, group 0 and a group never opened are refused.
    for (unsigned bad : {g, 0u, 9u}) {
        EXPECT_FALSE(gestures_->GroupClose(bad));
        EXPECT_EQ(errcode, ERR_GESTURE_GROUP);
        EXPECT_FALSE(gestures_->GroupGetSpec(bad, {}));
        EXPECT_EQ(errcode, ERR_GESTURE_GROUP);
        EXPECT_FALSE(gestures_->Enable(0, true, bad == 0 ? 9 : bad));
        EXPECT_EQ(errcode, ERR_GESTURE_GROUP);
    }
}

TEST_F(Gestures6501Test, AFailedCloseKeepsTheGroupAndRepeatsOnlyTheFailedStage) {
    start({0x2201, 0x8101, kEnd});
    ASSERT_TRUE(gestures_->GetGestureInfo(0, nullptr));
    const unsigned g = gestures_->GroupOpen();
    ASSERT_TRUE(gestures_->Enable(0, true, g));
    // The wrong size is only noticed at the close.
    ASSERT_TRUE(gestures_->SetParam(0, bytes({1, 2, 3}), g));
    markCalls();
    EXPECT_FALSE(gestures_->GroupClose(g));
    EXPECT_EQ(errcode, ERR_GESTURE_SIZE);
    EXPECT_EQ(functions(), (std::vector<unsigned>{2}));
    ASSERT_TRUE(gestures_->SetParam(0, bytes({1, 2}), g));
    markCalls();
    ASSERT_TRUE(gestures_->GroupClose(g));
    EXPECT_EQ(functions(), std::vector<unsigned>{8});
    // Reads into a group stop at the first failure.
    const unsigned h = gestures_->GroupOpen();
    EXPECT_FALSE(gestures_->GroupIsEnabled(h, {0, 5}));
    EXPECT_EQ(errcode, ERR_GESTURE_DESCRIPTOR);
    ASSERT_TRUE(gestures_->GroupParamDefault(h, {}));
}

TEST_F(Gestures6501Test, FieldDecoding) {
    struct Row {
        Bytes data;
        unsigned width;
        bool isSigned;
        int value;
        unsigned end;
    } rows[] = {
        {bytes({0xB2}), 0, false, 19, 8},  // 1011 0010: 3, then 2 << 3
        {bytes({0xB2}), 0, true, -10, 8},  // zigzag of 19
        {bytes({0xE0}), 4, true, -2, 4},   // 1110
        {bytes({0xE0}), 4, false, 14, 4},  //
        {bytes({0x12, 0x34}), 16, false, 0x1234, 16},
        {bytes({0x80}), 12, true, -2048, 12},  // missing bits read as 0
        {bytes({0x30}), 0, false, 3, 4},       // one group
        {bytes({0xFF}), 0, false, 63, 12},     // continues into bits past the data
        {bytes({}), 5, true, 0, 5},
    };
    for (const auto& r : rows) {
        unsigned pos = 0;
        EXPECT_EQ(Feature6501Gestures::decode_field(r.data, pos, r.width, r.isSigned), r.value)
            << toHex(r.data) << " width " << r.width;
        EXPECT_EQ(pos, r.end);
    }
}

class Gestures6501EventsTest : public Gestures6501Test {
  protected:
    void SetUp() override {
        Gestures6501Test::SetUp();
        // Spec 0 (level 0): selector width. Every gesture has its own widths (id 2) and count flag (id 3).
        start({0x4101, 0x0400,                  // selector
               0x4402, 0x4203, 0x8301,          // g0 kind 2
               0x4402, 0x4203, 0x835A,          // g1 kind 3
               0x4402, 0x4203, 0x8314,          // g2 kind 4
               0x4402, 0x4203, 0x8350,          // g3 kind 5
               0x4402, 0x4203, 0x8357,          // g4 kind 6
               0x4402, 0x4203, 0x8364, kEnd});  // g5 kind 7
        auto& s = device_model_->specs;
        s[0] = bytes({8});
        s[1] = bytes({8, 8});
        s[2] = bytes({0, 0});
        s[3] = bytes({8, 8, 8, 8});
        s[4] = bytes({0, 1});
        s[5] = bytes({8, 8, 8});
        s[6] = bytes({0, 1});
        s[7] = bytes({8, 8});
        s[8] = bytes({0, 0});
        s[9] = bytes({4, 4});
        s[10] = bytes({0, 0});
        s[11] = bytes({});
        s[12] = bytes({});
        sink_.subscribe(gestures_, Delivery::Immediate);
    }
    void divertAll() {
        for (unsigned g = 0; g < 6; ++g) ASSERT_TRUE(gestures_->DivertNow(g, true)) << g;
    }
    GestureAttributeSink sink_;
};

TEST_F(Gestures6501EventsTest, NotificationsDecodeByTheGesturesKind) {
    // Nothing is decoded before the first width load.
    notify(0, bytes({0x23, 0x00, 0x10, 0xF0}));
    EXPECT_TRUE(sink_.take().empty());
    divertAll();
    struct Row {
        Bytes payload;
        std::vector<std::string> events;
    } rows[] = {
        {bytes({0x23, 0x00, 0x10, 0xF0}), {"xy 0 1 2 16 240"}},
        {bytes({0x15, 0x01, 0xFF, 0x02, 0x80, 0x7F}), {"start 1 90 1 -1 2 -128 127"}},
        {bytes({0x26, 0x01, 0x03, 0xFF, 0x01, 0x02, 0xFE}), {"progress 1 90 2 3 -1 1 2 -2"}},
        {bytes({0x24, 0x02, 0x02, 0xFB, 0x07}), {"dxdy 2 20 2 2 -5 7 0 0"}},
        {bytes({0x23, 0x03, 0x01, 0xFE}), {"dxdy 3 80 2 1 1 0 -2 0"}},
        {bytes({0x22, 0x04, 0xF3}), {"dxdy 4 87 2 1 -1 0 0 3"}},
        {bytes({0x32, 0x05, 0xAA}), {"unknown 5 100 3 05AA"}},
        // Selectors past the divert list, negative ones and cut entries produce nothing.
        {bytes({0x21, 0x06}), {}},
        {bytes({0x21, 0xFF}), {}},
        {bytes({0x26, 0x05, 1, 2, 3, 4, 5, 9, 9, 9, 9, 9, 9, 0x25, 0x05, 0xAA}),
         {"unknown 5 100 2 050102030405"}},
        {bytes({0x00, 0x21, 0x05}), {}},
        {bytes({0x20, 0x21, 0x05}), {}},
        // The next header stands as many bytes again after an entry's data.
        {bytes({0x21, 0x05, 0x00, 0x21, 0x05}), {"unknown 5 100 2 05", "unknown 5 100 2 05"}},
        {bytes({0x22, 0x05, 0x01, 0x09, 0x09, 0x31, 0x05}), {"unknown 5 100 2 0501", "unknown 5 100 3 05"}},
    };
    for (const auto& r : rows) {
        notify(1, r.payload);
        EXPECT_EQ(sink_.take(), r.events) << toHex(r.payload);
    }
}

TEST_F(Gestures6501EventsTest, QueuedEventsCarryTheirTraceNames) {
    divertAll();
    sink_.unsubscribe(gestures_);
    sink_.subscribe(gestures_, Delivery::Queued);
    notify(0, bytes({0x23, 0x00, 0x10, 0xF0}));
    foreignReply(2, kForeignSwid, bytes({0x00, 0x01, 0x01, 0x01}));
    const std::vector<std::string> expected{"Feature6501Gestures::GestureReport::OnGestureTriggerXY",
                                            "Feature6501Gestures::GestureReport::OnGestureEnabled"};
    std::vector<std::string> mine;
    for (const auto& n : queuedEventNames())
        if (n.rfind("Feature6501Gestures", 0) == 0) mine.push_back(n);
    EXPECT_EQ(mine, expected);
}

TEST_F(Gestures6501Test, OtherProgramsChangesAreReported) {
    // Twelve gestures that can be enabled and diverted; param 0 of size 1, param 1 of size 2.
    std::vector<unsigned> words{0x2101, 0x2202};
    for (unsigned i = 0; i < 12; ++i) words.push_back(0x8340 + i);
    words.push_back(kEnd);
    start(words);
    ASSERT_TRUE(gestures_->GetGestureInfo(11, nullptr));
    GestureAttributeSink sink;
    sink.subscribe(gestures_, Delivery::Immediate);
    struct Row {
        unsigned function;
        Bytes payload;
        std::vector<std::string> events;
    } rows[] = {
        {2, bytes({0x01, 0x01, 0x05, 0x04}), {"enabled 3 8 0", "enabled 3 10 1"}},
        {4, bytes({0x00, 0x02, 0x80, 0x80, 0x01, 0x00}), {"diverted 3 7 1", "diverted 3 8 0"}},
        // Bits past the list are skipped; a pair count of 0 reports nothing.
        {2, bytes({0x01, 0x01, 0xF0, 0xF0}), {}},
        {2, bytes({0x00, 0x00, 0xFF, 0xFF}), {}},
        {8, bytes({0x00, 0x07, 0x01, 0x0A, 0x0B, 0xFF}), {"param 3 0 07", "param 3 1 0A0B"}},
        {8, bytes({0x01, 0x0A, 0x0B, 0x05, 0x01}), {"param 3 1 0A0B"}},
        {1, bytes({0x00, 0x01, 0x01}), {}},
    };
    for (const auto& r : rows) {
        foreignReply(r.function, kForeignSwid, r.payload);
        EXPECT_EQ(sink.take(), r.events) << r.function << " " << toHex(r.payload);
    }
}
