#include <deque>

#include "DevioTestSupport.h"
#include "Feature.h"
#include "Features/Feature0000Root.h"
#include "Features/Feature0001FeatureSet.h"
#include "Features/Feature0020ConfigChange.h"
#include "Features/Feature1D4BWirelessStatus.h"

using namespace devio;

namespace {

// A device that records the commands features send and answers from a script.
class FakeDevice : public IDevice {
  public:
    struct Sent {
        Bytes command;
        Cached cached;
        std::vector<unsigned> match;
    };
    struct Result {
        bool ok;
        Bytes reply;
        ErrorCode code = ERR_NONE;
        bool raw = false;  // the whole reply as given, not a payload
    };

    std::vector<Sent> sent;
    std::vector<Bytes> async;
    std::deque<Result> results;
    int swidValue = 0xB;
    bool claimResult = true;
    bool pendingResult = true;
    int claims = 0;
    int pendingCalls = 0;

    // Answers the next synchronous command with a reply echoing its header and this payload.
    void answer(std::initializer_list<unsigned> payload) {
        results.push_back({true, bytes(payload), ERR_NONE});
    }
    void answerRaw(Bytes raw) { results.push_back({true, std::move(raw), ERR_NONE, true}); }
    void failWith(ErrorCode code) { results.push_back({false, {}, code}); }

    bool sendSynchronousCommand(const Bytes& command, Bytes& reply, Cached cached,
                                const std::vector<unsigned>& match) override {
        sent.push_back({command, cached, match});
        if (results.empty()) {
            set_error(ERR_TIMEOUT);
            return false;
        }
        Result r = results.front();
        results.pop_front();
        if (!r.ok) {
            set_error(r.code);
            return false;
        }
        if (!r.raw) {
            Bytes full(command.begin(), command.begin() + 4);
            full.insert(full.end(), r.reply.begin(), r.reply.end());
            while (full.size() < 7) full.push_back(B(0));
            r.reply = full;
        }
        reply = r.reply;
        return true;
    }
    bool sendCommand(const Bytes& command, bool) override {
        async.push_back(command);
        return true;
    }
    int swid() override { return swidValue; }
    bool set_configured(std::shared_ptr<Feature>) override {
        ++claims;
        if (!claimResult) set_error(ERR_NOT_CONNECTED);
        return claimResult;
    }
    bool set_pending(std::shared_ptr<Feature>) override {
        ++pendingCalls;
        return pendingResult;
    }

    void initDevice(std::shared_ptr<IDeviceManager>) override {}
    void uninitDevice() override {}
    bool connected() override { return true; }
    bool isRemoved() override { return false; }
    BusType getBusType() override { return BusType::Usb; }
    BusType bus_type() override { return BusType::Usb; }
    int bus_port() override { return 0; }
    std::shared_ptr<IReceiver> receiver() override { return nullptr; }
    std::string path() override { return "fake"; }
    int pid() override { return 0x1234; }
    std::string name() override { return "fake"; }
    int activity() override { return 0; }
    bool configured() override { return false; }
    bool pending() override { return false; }
    bool shutdown() override { return true; }
    void forget() override {}
    std::weak_ptr<IDeviceManager> manager() override { return {}; }
    std::shared_ptr<IFeature> feature_by_id(int) override { return nullptr; }
    std::vector<std::shared_ptr<IFeature>> features() override { return {}; }
    void abandon() override {}
    bool retry_load_feature_root() override { return false; }
    void* handle() override { return nullptr; }
    void confirm_configuration() override {}
};

// A feature whose replay outcome and hooks a test controls.
class ProbeFeature : public Feature {
  public:
    ProbeFeature(Byte index, std::weak_ptr<IDevice> device) : Feature(0x7777, index, std::move(device)) {}
    bool replayResult = true;
    std::function<void()> duringReplay;
    std::vector<std::string> calls;
    bool process_pending_changes(bool) override {
        if (duringReplay) duringReplay();
        return replayResult;
    }
    void onFeatureReport(int function, const std::vector<Byte>&) override {
        calls.push_back("report" + std::to_string(function));
    }
    void onUnexpectedResponse(unsigned function, unsigned swid, const std::vector<Byte>&) override {
        calls.push_back("unexpected" + std::to_string(function) + "/" + std::to_string(swid));
    }
};

struct FeatureEvents : Subscriber<IFeature::FeatureReport> {
    std::vector<std::string>* log;
    void onFeatureReport(int function, const std::vector<Byte>&) override {
        log->push_back("event" + std::to_string(function));
    }
    void onUnexpectedResponse(unsigned function, unsigned swid, const std::vector<Byte>&) override {
        log->push_back("eventU" + std::to_string(function) + "/" + std::to_string(swid));
    }
};

std::shared_ptr<Feature> not_a_feature(Byte, std::weak_ptr<IDevice>) {
    return nullptr;
}

}  // namespace

class FeatureTest : public DevioTest {
  protected:
    std::shared_ptr<FakeDevice> dev_ = std::make_shared<FakeDevice>();
    std::shared_ptr<Feature> plain(unsigned index = 5) {
        return Feature::create_feature(0x1234, B(index), dev_);
    }
};

TEST_F(FeatureTest, FramesShortAndLongReports) {
    struct Case {
        int function;
        Bytes params;
        Bytes expected;
    } cases[] = {
        {1, bytes({0x12, 0x34, 0x56}), bytes({0x10, 0xFF, 0x05, 0x1B, 0x12, 0x34, 0x56})},
        {1, bytes({0x12, 0x34, 0x56, 0x78}), bytes({0x11, 0xFF, 0x05, 0x1B, 0x12, 0x34, 0x56, 0x78})},
        {0, {}, bytes({0x10, 0xFF, 0x05, 0x0B})},
        {15, bytes({0x01}), bytes({0x10, 0xFF, 0x05, 0xFB, 0x01})},
    };
    auto f = plain();
    for (const auto& c : cases) {
        dev_->answer({0, 0, 0});
        Bytes reply;
        EXPECT_TRUE(f->sendFeatureCommand(c.function, c.params, reply, Cached::No));
        EXPECT_EQ(dev_->sent.back().command, c.expected) << c.function;
        EXPECT_TRUE(f->sendFeatureCommand(c.function, c.params));
        EXPECT_EQ(dev_->async.back(), c.expected);
    }
}

TEST_F(FeatureTest, ChecksTheReply) {
    struct Case {
        const char* what;
        Bytes raw;
        bool ok;
        ErrorCode code;
        std::size_t payload;
    } cases[] = {
        {"seven bytes", bytes({0x10, 0xFF, 0x05, 0x1B, 1, 2, 3}), true, ERR_NONE, 3},
        {"long", bytes({0x11, 0xFF, 0x05, 0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), true,
         ERR_NONE, 16},
        {"six bytes", bytes({0x10, 0xFF, 0x05, 0x1B, 1, 2}), false, ERR_SHORT_REPLY, 0},
        {"other software id", bytes({0x10, 0xFF, 0x05, 0x1C, 1, 2, 3}), false, ERR_GENERAL, 0},
        {"other function", bytes({0x10, 0xFF, 0x05, 0x2B, 1, 2, 3}), false, ERR_GENERAL, 0},
        {"other index", bytes({0x10, 0xFF, 0x06, 0x1B, 1, 2, 3}), false, ERR_GENERAL, 0},
    };
    auto f = plain();
    for (const auto& c : cases) {
        dev_->answerRaw(c.raw);
        Bytes reply{B(0xEE)};
        clear_error();
        EXPECT_EQ(f->sendFeatureCommand(1, {}, reply, Cached::No), c.ok) << c.what;
        EXPECT_EQ(errcode, c.code) << c.what;
        if (c.ok) {
            EXPECT_EQ(reply.size(), c.payload) << c.what;
        }
        if (c.code == ERR_GENERAL) {
            EXPECT_STREQ(errcode_str, errtext::RESPONSE_MISMATCH);
        }
    }
    dev_->failWith(static_cast<ErrorCode>(52));
    Bytes reply;
    EXPECT_FALSE(f->sendFeatureCommand(1, {}, reply, Cached::Yes));
    EXPECT_EQ(errcode, 52u);
    EXPECT_EQ(dev_->sent.back().cached, Cached::Yes);
}

TEST_F(FeatureTest, RootPingAndShortPayloads) {
    auto root = std::dynamic_pointer_cast<IFeature0000Root>(Feature::create_feature(0, B(0), dev_));
    dev_->answer({4, 0, 0x34});
    EXPECT_FALSE(root->Ping(B(0x33)));
    EXPECT_EQ(errcode, ERR_PING_DATA);
    EXPECT_EQ(dev_->sent.back().match, std::vector<unsigned>{2});
    EXPECT_EQ(dev_->sent.back().cached, Cached::No);
    dev_->answer({4, 0, 0x33});
    EXPECT_TRUE(root->Ping(B(0x33)));

    // The plain version query may come from the reply cache, a ping-data query never.
    dev_->answer({4, 0, 0});
    EXPECT_TRUE(root->GetProtocolVersion(B(0), nullptr, nullptr, nullptr));
    EXPECT_EQ(dev_->sent.back().cached, Cached::Yes);
    dev_->answer({4, 0, 0x5A});
    EXPECT_TRUE(root->GetProtocolVersion(B(0x5A), nullptr, nullptr, nullptr));
    EXPECT_EQ(dev_->sent.back().cached, Cached::No);

    // Three payload bytes (a short reply) give FeatureSet's id query version 0.
    auto fs = std::dynamic_pointer_cast<IFeature0001FeatureSet>(Feature::create_feature(1, B(1), dev_));
    dev_->answer({0x1B, 0x04, 0x40});
    unsigned id = 0, version = 9;
    bool eng = true, sw = false, obsolete = true;
    EXPECT_TRUE(fs->GetFeatureID(2, &id, &eng, &sw, &obsolete, &version));
    EXPECT_EQ(id, 0x1B04u);
    EXPECT_FALSE(eng);
    EXPECT_TRUE(sw);
    EXPECT_FALSE(obsolete);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(dev_->sent.back().cached, Cached::Yes);
}

TEST_F(FeatureTest, GoneDeviceFailsWith28AndSendsNothing) {
    auto f = plain();
    dev_.reset();
    Bytes reply;
    EXPECT_FALSE(f->sendFeatureCommand(1, {}, reply, Cached::No));
    EXPECT_EQ(errcode, ERR_GONE);
    clear_error();
    EXPECT_FALSE(f->sendFeatureCommand(1, {}));
    EXPECT_EQ(errcode, ERR_GONE);
    clear_error();
    EXPECT_FALSE(f->set_configured());
    EXPECT_EQ(errcode, ERR_GONE);
    clear_error();
    EXPECT_FALSE(f->set_pending());
    EXPECT_EQ(errcode, ERR_GONE);
    EXPECT_EQ(f->device(), nullptr);
}

TEST_F(FeatureTest, FactoryCreatesRegisteredClassesAndPlainFeaturesOtherwise) {
    struct Case {
        int id;
        bool (*is)(const std::shared_ptr<Feature>&);
    } cases[] = {
        {0x0000,
         [](const std::shared_ptr<Feature>& f) { return !!std::dynamic_pointer_cast<IFeature0000Root>(f); }},
        {0x0001,
         [](const std::shared_ptr<Feature>& f) {
             return !!std::dynamic_pointer_cast<IFeature0001FeatureSet>(f);
         }},
        {0x0020,
         [](const std::shared_ptr<Feature>& f) {
             return !!std::dynamic_pointer_cast<IFeature0020ConfigChange>(f);
         }},
        {0x1D4B,
         [](const std::shared_ptr<Feature>& f) {
             return !!std::dynamic_pointer_cast<IFeature1D4BWirelessStatus>(f);
         }},
    };
    for (const auto& c : cases) {
        auto f = Feature::create_feature(c.id, B(3), dev_);
        ASSERT_TRUE(f);
        EXPECT_TRUE(c.is(f)) << c.id;
        EXPECT_EQ(f->id(), c.id);
        EXPECT_EQ(f->feature_index(), 3u);
    }
    auto unknown = Feature::create_feature(0x1234, B(9), dev_);
    ASSERT_TRUE(unknown);
    const Feature& plain = *unknown;
    EXPECT_EQ(typeid(plain), typeid(Feature));
    EXPECT_EQ(unknown->id(), 0x1234);
    EXPECT_EQ(unknown->feature_index(), 9u);
    EXPECT_EQ(unknown->version(), 0u);
    EXPECT_FALSE(unknown->obsolete() || unknown->sw_hidden() || unknown->eng_hidden());

    // A second registration of an id keeps the first creator.
    Feature::FeatureFactory::instance().register_feature(0x0000, &not_a_feature);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0000Root>(Feature::create_feature(0, B(0), dev_)));
    EXPECT_EQ(Feature::FeatureFactory::instance().create(0x4242, 1, dev_), nullptr);
}

TEST_F(FeatureTest, AsIFeatureSharesOwnershipAndNeedsASharedOwner) {
    auto f = plain();
    auto i = f->as_ifeature();
    EXPECT_EQ(i.get(), static_cast<IFeature*>(f.get()));
    Feature loose(0x1, B(1), dev_);
    EXPECT_THROW(loose.as_ifeature(), std::bad_weak_ptr);
}

TEST_F(FeatureTest, ConfigurationClaimIsMadeOnceAndAgainAfterClearOrFailure) {
    auto f = plain();
    EXPECT_TRUE(f->set_configured());
    EXPECT_TRUE(f->set_configured());
    EXPECT_EQ(dev_->claims, 1);
    EXPECT_TRUE(f->configured());
    f->clear_configured();
    EXPECT_TRUE(f->set_configured());
    EXPECT_EQ(dev_->claims, 2);

    // A claim the device refused leaves the feature unconfigured; the next setter claims again.
    auto g = plain(6);
    dev_->claimResult = false;
    EXPECT_FALSE(g->set_configured());
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    EXPECT_FALSE(g->configured());
    dev_->claimResult = true;
    EXPECT_TRUE(g->set_configured());
    EXPECT_EQ(dev_->claims, 4);
    EXPECT_TRUE(g->configured());
}

TEST_F(FeatureTest, PendingRegistrationAndReplay) {
    auto dev = dev_;
    auto f = std::make_shared<ProbeFeature>(B(4), dev);
    EXPECT_TRUE(f->set_pending());
    EXPECT_TRUE(f->set_pending());
    EXPECT_EQ(dev->pendingCalls, 1);

    // During the replay the feature cannot register again.
    bool refused = false;
    f->duringReplay = [&] { refused = !f->set_pending() && errcode == ERR_REPLAYING; };
    f->replayResult = false;
    EXPECT_FALSE(f->process_pending_changes_base(true));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(f->pending());
    f->duringReplay = nullptr;
    f->replayResult = true;
    EXPECT_TRUE(f->process_pending_changes_base(false));
    EXPECT_FALSE(f->pending());
    EXPECT_TRUE(f->set_pending());
    EXPECT_EQ(dev->pendingCalls, 2);

    // A registration the device refused is not reported as pending, so the setter fails and tries again.
    auto g = std::make_shared<ProbeFeature>(B(5), dev);
    dev->pendingResult = false;
    EXPECT_FALSE(g->set_pending());
    EXPECT_FALSE(g->pending());
    dev->pendingResult = true;
    EXPECT_TRUE(g->set_pending());
    EXPECT_EQ(dev->pendingCalls, 4);
}

TEST_F(FeatureTest, NotificationsAndUnexpectedRepliesRaiseTheEventThenCallTheHook) {
    auto f = std::make_shared<ProbeFeature>(B(4), dev_);
    FeatureEvents sink;
    sink.log = &f->calls;
    sink.subscribe(f, Delivery::Immediate);
    f->processFeatureReport(2, bytes({1, 2, 3}));
    f->processUnexpectedResponse(3, 9, bytes({4}));
    EXPECT_EQ(f->calls, (std::vector<std::string>{"event2", "report2", "eventU3/9", "unexpected3/9"}));
}
