// Firmware properties 0x1F1F: the property list, little-endian values and bounds, the notification walk,
// and the debug lines that belong in the library's log, never on standard output.
#include <cfloat>
#include <climits>
#include <cstring>

#include "Features/Feature1F1FFirmwareProperties.h"
#include "ScriptedFeatureTestSupport.h"
#include "platform/core/Log.h"

using namespace devio;

namespace {

struct Prop {
    std::string name;
    unsigned type, flags;           // type byte and flags byte of the information reply
    std::uint32_t value, min, max;  // wire bit patterns
};

void putLe(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(B(v >> (8 * i)));
}
std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
std::uint32_t le(const Bytes& b, std::size_t at) {
    return U(b[at]) | U(b[at + 1]) << 8 | U(b[at + 2]) << 16 | std::uint32_t(U(b[at + 3])) << 24;
}

}  // namespace

class FirmwareProperties1F1FTest : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        props_ = {{"Speed", 0x84, 0x01, 10, 0, 100},
                  {"Gain", 0x14, 0x00, bitsOf(1.5f), 0, 0},
                  {"Mode", 0x04, 0x02, std::uint32_t(-7), 0, 0},
                  {"Blob", 0x23, 0x00, 0x00ABCDEF, 0, 0}};
        f_ = attachScripted<Feature1F1FFirmwareProperties>(
            0x1F1F, [this](std::uint8_t fn, const sim::Frame& p) { return answer(fn, p); });
        ASSERT_TRUE(f_);
        platform::setLogSink([this](platform::LogLevel, std::string_view line) {
            std::lock_guard<std::mutex> guard(logLock_);
            log_.emplace_back(line);
        });
    }
    void TearDown() override {
        platform::setLogSink(nullptr);
        ScriptedFeatureTest::TearDown();
    }

    // The device's side, as the feature's layouts describe it.
    sim::Answer answer(std::uint8_t fn, const sim::Frame& p) {
        std::lock_guard<std::mutex> guard(propsLock_);
        if (fn == 0) return sim::Answer::data({unsigned(props_.size())});
        const unsigned i = U(p[0]);
        if (i >= props_.size()) return sim::Answer::fail(sim::krn20::kErrOutOfRange);
        Prop& prop = props_[i];
        Bytes out{B(i)};
        switch (fn) {
            case 1:
                out.push_back(B(prop.type));
                out.push_back(B(prop.flags));
                putLe(out, prop.value);
                putLe(out, prop.min);
                putLe(out, prop.max);
                break;
            case 2:
                for (char c : prop.name) out.push_back(B(static_cast<unsigned char>(c)));
                break;
            case 4:
                prop.value = le(p, 2);
                [[fallthrough]];
            case 3:
                out.push_back(B(4));
                putLe(out, prop.value);
                out.push_back(B(0xFF));
                break;
            default:
                break;
        }
        return longAnswer(out);
    }
    std::vector<std::string> logLines() {
        std::lock_guard<std::mutex> guard(logLock_);
        return log_;
    }

    std::mutex propsLock_;
    std::vector<Prop> props_;
    std::mutex logLock_;
    std::vector<std::string> log_;
    std::shared_ptr<Feature1F1FFirmwareProperties> f_;
};

TEST_F(FirmwareProperties1F1FTest, GetAllReadsNameAndInformationOfEveryPropertyQuietly) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(f_->GetAll());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(f_->GetPropertyCount(), 4u);

    // One count, then name and information per property.
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[0].first, 0u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[1 + 2 * i].first, 2u);
        EXPECT_EQ(sent[2 + 2 * i].first, 1u);
        EXPECT_EQ(U(sent[1 + 2 * i].second[0]), i);
        EXPECT_EQ(U(sent[2 + 2 * i].second[0]), i);
    }

    struct Row {
        const char* name;
        bool isInt, isFloat, readOnly, canPersist;
        unsigned size;
    } rows[] = {{"Speed", true, false, false, true, 4},
                {"Gain", false, true, false, false, 4},
                {"Mode", true, false, true, false, 4},
                {"Blob", false, false, false, false, 3}};
    for (unsigned i = 0; i < 4; ++i) {
        auto p = f_->GetPropertyAt(i);
        ASSERT_TRUE(p);
        const auto& r = rows[i];
        // Fifteen name characters, NUL padding included.
        EXPECT_EQ(p->name(), std::string(r.name) + std::string(15 - std::strlen(r.name), '\0'));
        EXPECT_EQ(p->index(), i);
        EXPECT_EQ(p->isInt32(), r.isInt);
        EXPECT_EQ(p->isFloat(), r.isFloat);
        EXPECT_EQ(p->isReadOnly(), r.readOnly);
        EXPECT_EQ(p->canPersist(), r.canPersist);
        EXPECT_EQ(p->dataSizeInBytes(), r.size);
        EXPECT_FALSE(p->subscribed());
    }
    EXPECT_FALSE(f_->GetPropertyAt(4));

    // Bounds from the device, or the limits of the kind when it sends none (and from then on present).
    auto speed = std::dynamic_pointer_cast<Feature1F1FFirmwareProperty>(f_->GetPropertyAt(0));
    auto gain = std::dynamic_pointer_cast<Feature1F1FFirmwareProperty>(f_->GetPropertyAt(1));
    auto mode = std::dynamic_pointer_cast<Feature1F1FFirmwareProperty>(f_->GetPropertyAt(2));
    EXPECT_EQ(speed->valueInt32(), 10);
    EXPECT_EQ(speed->minValueInt32(), 0);
    EXPECT_EQ(speed->maxValueInt32(), 100);
    EXPECT_EQ(mode->valueInt32(), -7);
    EXPECT_EQ(mode->minValueInt32(), INT_MIN);
    EXPECT_EQ(mode->maxValueInt32(), INT_MAX);
    EXPECT_TRUE(mode->hasMinMax());
    EXPECT_EQ(gain->valueFloat(), 1.5f);
    EXPECT_EQ(gain->minValueFloat(), -FLT_MAX);
    EXPECT_EQ(gain->maxValueFloat(), FLT_MAX);
    EXPECT_TRUE(gain->hasMinMax());

    // The debug lines went to the library's log.
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "props: 4"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cmm: 10 0 100"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cmm: -7 -2147483648 2147483647"), lines.end());

    // A second GetAll makes new objects.
    auto before = f_->GetPropertyAt(0);
    ASSERT_TRUE(f_->GetAll());
    EXPECT_NE(f_->GetPropertyAt(0), before);
}

TEST_F(FirmwareProperties1F1FTest, ListSizeFollowsTheCountAndAFailureStopsPartWay) {
    ASSERT_TRUE(f_->GetAll());
    auto oldThird = f_->GetPropertyAt(3);
    // The information of property 1 fails: 0 is fresh and complete, 1 fresh without information,
    // 2 and 3 as before.
    auto old0 = f_->GetPropertyAt(0), old2 = f_->GetPropertyAt(2);
    model_->setRespond([this](std::uint8_t fn, const sim::Frame& p) {
        if (fn == 1 && U(p[0]) == 1) return sim::Answer::fail(sim::krn20::kErrHardware);
        return answer(fn, p);
    });
    EXPECT_FALSE(f_->GetAll());
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    EXPECT_NE(f_->GetPropertyAt(0), old0);
    EXPECT_TRUE(f_->GetPropertyAt(0)->isInt32());
    EXPECT_FALSE(f_->GetPropertyAt(1)->isFloat());
    EXPECT_EQ(f_->GetPropertyAt(1)->name().substr(0, 4), "Gain");
    EXPECT_EQ(f_->GetPropertyAt(2), old2);
    EXPECT_EQ(f_->GetPropertyAt(3), oldThird);

    struct Row {
        std::size_t count;
    } rows[] = {{2}, {0}, {4}};
    for (const auto& r : rows) {
        {
            std::lock_guard<std::mutex> guard(propsLock_);
            props_.resize(r.count, Prop{"Extra", 0x04, 0x01, 1, 0, 2});
        }
        model_->setRespond([this](std::uint8_t fn, const sim::Frame& p) { return answer(fn, p); });
        ASSERT_TRUE(f_->GetAll()) << r.count;
        EXPECT_EQ(f_->GetPropertyCount(), r.count);
    }
}

TEST_F(FirmwareProperties1F1FTest, ValuesTravelLittleEndianAndComeBackFromTheReply) {
    ASSERT_TRUE(f_->GetAll());
    auto speed = f_->GetPropertyAt(0), gain = f_->GetPropertyAt(1), blob = f_->GetPropertyAt(3);
    struct Row {
        std::function<bool()> set;
        unsigned index;
        Bytes value;
    } rows[] = {{[&] { return speed->setValueInt32(-2); }, 0, bytes({0xFE, 0xFF, 0xFF, 0xFF})},
                {[&] { return speed->setValueInt32(0x01020304); }, 0, bytes({0x04, 0x03, 0x02, 0x01})},
                {[&] { return gain->setValueFloat(1.0f); }, 1, bytes({0x00, 0x00, 0x80, 0x3F})},
                {[&] { return f_->SetValue(blob.get()); }, 3, bytes({0, 0, 0, 0})}};
    for (const auto& r : rows) {
        ASSERT_TRUE(r.set()) << r.index;
        Bytes expected{B(r.index), B(0x04)};
        expected.insert(expected.end(), r.value.begin(), r.value.end());
        expected.push_back(B(0xFF));
        EXPECT_TRUE(lastCallIs(4, padTo(expected, 16)));
        EXPECT_EQ(calls().back().second.size(), 16u);
    }
    EXPECT_EQ(gain->valueFloat(), 1.0f);

    // The device's own value comes back through GetValue: [index, FF].
    {
        std::lock_guard<std::mutex> guard(propsLock_);
        props_[0].value = 77;
    }
    ASSERT_TRUE(f_->GetValue(speed.get()));
    EXPECT_TRUE(lastCallIs(3, bytes({0x00, 0xFF})));
    EXPECT_EQ(speed->valueInt32(), 77);
    // SetValue keeps the value the device states in its reply.
    model_->setRespond([this](std::uint8_t fn, const sim::Frame& p) {
        if (fn == 4) return longAnswer(bytes({0, 4, 50, 0, 0, 0}));
        return answer(fn, p);
    });
    ASSERT_TRUE(speed->setValueInt32(120));
    EXPECT_EQ(speed->valueInt32(), 50);
}

TEST_F(FirmwareProperties1F1FTest, ShortRepliesEchoMismatchesAndBadTypesFailWithAReason) {
    ASSERT_TRUE(f_->GetAll());
    auto speed = f_->GetPropertyAt(0);
    struct Row {
        const char* what;
        unsigned function;
        Bytes reply;
        bool exact;
        std::function<bool()> call;
        ErrorCode code;
    } rows[] = {
        {"value in 15 bytes", 3, padTo(bytes({0, 4, 1}), 15), true, [&] { return f_->GetValue(speed.get()); },
         ERR_SHORT_REPLY},
        {"name in a short report", 2, bytes({0, 0x41, 0x42}), false, [&] { return f_->GetName(speed.get()); },
         ERR_SHORT_REPLY},
        {"value of another property", 3, padTo(bytes({1, 4, 9}), 16), false,
         [&] { return f_->GetValue(speed.get()); }, ERR_ECHO_MISMATCH},
        {"subscription echo", 5, padTo(bytes({2}), 16), false, [&] { return speed->subscribe(); },
         ERR_ECHO_MISMATCH},
        {"integer of 2 bytes", 1, padTo(bytes({0, 0x02, 0x01}), 16), false,
         [&] { return f_->GetInfo(speed.get()); }, ERR_GENERAL},
        {"float of 8 bytes", 1, padTo(bytes({0, 0x18, 0x01}), 16), false,
         [&] { return f_->GetInfo(speed.get()); }, ERR_GENERAL},
    };
    for (const auto& r : rows) {
        answerNext(r.function, r.reply, r.exact);
        clear_error();
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_EQ(errcode, r.code) << r.what;
    }
    // A bad size leaves a property of neither kind.
    EXPECT_FALSE(speed->isInt32());
    EXPECT_FALSE(speed->isFloat());
    // Null properties are refused before anything is sent.
    markCalls();
    for (auto call :
         {&Feature1F1FFirmwareProperties::GetInfo, &Feature1F1FFirmwareProperties::GetName,
          &Feature1F1FFirmwareProperties::GetValue, &Feature1F1FFirmwareProperties::SetValue,
          &Feature1F1FFirmwareProperties::Subscribe, &Feature1F1FFirmwareProperties::Unsubscribe}) {
        clear_error();
        EXPECT_FALSE(((*f_).*call)(nullptr));
        EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(FirmwareProperties1F1FTest, SubscriptionsAreRequestedAndRemembered) {
    ASSERT_TRUE(f_->GetAll());
    auto gain = f_->GetPropertyAt(1);
    ASSERT_TRUE(gain->subscribe());
    EXPECT_TRUE(lastCallIs(5, bytes({0x01, 0xFF})));
    EXPECT_TRUE(gain->subscribed());
    ASSERT_TRUE(gain->unsubscribe());
    EXPECT_TRUE(lastCallIs(6, bytes({0x01, 0xFF})));
    EXPECT_FALSE(gain->subscribed());
}

TEST_F(FirmwareProperties1F1FTest, NotificationWalkUpdatesAndNotifiesEachNamedProperty) {
    ASSERT_TRUE(f_->GetAll());
    struct Sink : Subscriber<IFeature1F1FFirmwareProperty::Notification> {
        EventLines* lines;
        unsigned index;
        void onPropertyChanged() override { lines->add("changed", index); }
    };
    EventLines lines;
    std::vector<std::unique_ptr<Sink>> sinks;
    for (unsigned i = 0; i < 4; ++i) {
        sinks.push_back(std::make_unique<Sink>());
        sinks.back()->lines = &lines;
        sinks.back()->index = i;
        sinks.back()->subscribe(f_->GetPropertyAt(i), Delivery::Queued);
    }
    const float two = 2.0f;
    std::uint32_t twoBits;
    std::memcpy(&twoBits, &two, 4);
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> expected;
        int speed;
        float gain;
    } rows[] = {
        {0, padTo(bytes({0, 4, 0x10, 0, 0, 0, 0xFF}), 16), {"changed 0"}, 16, 1.5f},
        // Blob (neither kind, 3 bytes): notified without a value, the walk goes on 5 bytes further.
        {0,
         padTo(bytes({3, 3, 1, 2, 3, 1, 4, twoBits & 0xFF, (twoBits >> 8) & 0xFF, (twoBits >> 16) & 0xFF,
                      twoBits >> 24, 0xFF}),
               16),
         {"changed 3", "changed 1"},
         16,
         2.0f},
        {0, padTo(bytes({9, 4, 1, 0, 0, 0}), 16), {}, 16, 2.0f},        // no such property
        {0, padTo(bytes({0xFF, 0, 4, 1, 0, 0, 0}), 16), {}, 16, 2.0f},  // list ends at once
        {1, padTo(bytes({0, 4, 5, 0, 0, 0}), 16), {}, 16, 2.0f},        // another event
        {0, bytes({0, 4, 5, 0, 0}), {}, 16, 2.0f},                      // the value would run past the end
        {0, {}, {}, 16, 2.0f},
    };
    for (const auto& r : rows) {
        const auto names = deliver(*f_, r.event, r.payload);
        EXPECT_EQ(lines.take(), r.expected) << toHex(r.payload);
        EXPECT_EQ(names,
                  std::vector<std::string>(r.expected.size(),
                                           "IFeature1F1FFirmwareProperty::Notification::onPropertyChanged"));
        EXPECT_EQ(f_->GetPropertyAt(0)->valueInt32(), r.speed);
        EXPECT_EQ(f_->GetPropertyAt(1)->valueFloat(), r.gain);
    }
    // Through the remote: a long report carrying two entries.
    notifyAndDrain(0, padTo(bytes({2, 4, 0xF6, 0xFF, 0xFF, 0xFF, 0, 4, 1, 0, 0, 0, 0xFF}), 16));
    EXPECT_EQ(lines.take(), (std::vector<std::string>{"changed 2", "changed 0"}));
    EXPECT_EQ(f_->GetPropertyAt(2)->valueInt32(), -10);
    EXPECT_EQ(f_->GetPropertyAt(0)->valueInt32(), 1);
}

TEST_F(FirmwareProperties1F1FTest, APropertyThatOutlivesItsFeatureFailsInsteadOfReachingIt) {
    ASSERT_TRUE(f_->GetAll());
    auto speed = f_->GetPropertyAt(0);
    f_.reset();
    freshRemote();  // the device and its features go
    EXPECT_FALSE(speed->setValueInt32(3));
    EXPECT_EQ(errcode, ERR_GONE);
    EXPECT_FALSE(speed->subscribe());
    EXPECT_EQ(speed->valueInt32(), 3);
}

TEST_F(FirmwareProperties1F1FTest, NoPropertiesAndNoCount) {
    {
        std::lock_guard<std::mutex> guard(propsLock_);
        props_.clear();
    }
    ASSERT_TRUE(f_->GetAll());
    EXPECT_EQ(f_->GetPropertyCount(), 0u);
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "props: 0"), lines.end());
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_FALSE(f_->GetAll());
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
}
