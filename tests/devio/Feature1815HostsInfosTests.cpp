// Hosts infos 0x1815: host records, descriptor, OS version, name chunks, and the assembled and cached
// friendly names.
#include "Features/Feature1815HostsInfos.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class HostsInfos1815Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        names_ = {"Lab machine with long name", "", "Desk"};
        f_ = attachScripted<Feature1815HostsInfos>(
            0x1815, [this](std::uint8_t fn, const sim::Frame& p) { return answer(fn, p); });
        ASSERT_TRUE(f_);
    }
    // Host h answers its name under index h + 4; chunks are 14 bytes from the position.
    sim::Answer answer(std::uint8_t fn, const sim::Frame& p) {
        std::lock_guard<std::mutex> guard(lock_);
        const unsigned host = U(p.empty() ? B(0) : p[0]);
        switch (fn) {
            case 0:
                return sim::Answer::data({0xFF, 0xFE, 0x03, 0x01});
            case 1: {
                if (host >= names_.size()) return sim::Answer::fail(sim::krn20::kErrOutOfRange);
                return longAnswer(bytes({host + 4, 1, 2, 3, unsigned(names_[host].size()), 5}));
            }
            case 2:
                return longAnswer(bytes({host, U(p[1]), 0xAB}));
            case 3: {
                const unsigned h = host - 4, pos = U(p[1]);
                if (h >= names_.size()) return sim::Answer::fail(sim::krn20::kErrOutOfRange);
                Bytes out{B(h), B(pos)};
                const std::string text = names_[h] + std::string(64, '.');  // padding past the end
                for (unsigned i = pos; i < pos + 14; ++i)
                    out.push_back(B(static_cast<unsigned char>(text[i])));
                return sim::Answer::longData(out);
            }
            case 7:
                return sim::Answer::data({0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x0D});
            default:
                return sim::Answer::data({});
        }
    }
    std::mutex lock_;
    std::vector<std::string> names_;
    std::shared_ptr<Feature1815HostsInfos> f_;
};

TEST_F(HostsInfos1815Test, RecordsOnTheWire) {
    int o1 = 0;
    short o2 = 0, o3 = 0;
    ASSERT_TRUE(f_->GetFeatureInfos(&o1, &o2, &o3));
    EXPECT_EQ(o1, -2);
    EXPECT_EQ(o2, 3);
    EXPECT_EQ(o3, 1);
    short h[6] = {};
    ASSERT_TRUE(f_->GetHostInfos(0x102, &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]));
    EXPECT_TRUE(lastCallIs(1, bytes({0x02})));
    EXPECT_EQ((std::vector<short>(h, h + 6)), (std::vector<short>{6, 1, 2, 3, 4, 5}));
    Bytes out;
    ASSERT_TRUE(f_->GetHostDescriptor(1, 2, &out));
    EXPECT_TRUE(lastCallIs(2, bytes({1, 2})));
    EXPECT_EQ(out, padTo(bytes({1, 2, 0xAB}), 16));
    short a = 0, b = 0, c = 0;
    unsigned w1 = 0, w2 = 0;
    ASSERT_TRUE(f_->GetHostOSVersion(1, &a, &b, &c, &w1, &w2));
    EXPECT_TRUE(lastCallIs(7, bytes({1})));
    EXPECT_EQ(w1, 0x0A0Bu);
    EXPECT_EQ(w2, 0x0C0Du);
    EXPECT_EQ(a + b + c, 6);

    const Bytes twenty =
        padTo(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}), 20);
    struct Row {
        std::function<bool()> call;
        unsigned function;
        Bytes params;
    } rows[] = {
        {[&] { return f_->SetHostOSVersion(1, 2, 3, 0x0A0B, 0x0C0D); }, 8,
         bytes({0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x0D})},
        {[&] { return f_->SetHostFriendlyName(0, 0, twenty); }, 4,
         bytes({0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})},
        {[&] {
             return f_->SetHostFriendlyName(2, 14, bytes({0x41, 0x42, 0x43}));
         },
         4, padTo(bytes({2, 14, 0x41, 0x42, 0x43}), 16)},
        {[&] { return f_->MoveHost(1, 2); }, 5, bytes({1, 2})},
        {[&] { return f_->DeleteHost(3); }, 6, bytes({3})},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(r.call()) << r.function;
        EXPECT_TRUE(lastCallIs(r.function, r.params));
    }
    // The friendly-name write is always a full long report.
    for (const auto& [fn, params] : calls()) {
        if (fn == 4) {
            EXPECT_EQ(params.size(), 16u);
        }
    }

    markCalls();
    EXPECT_FALSE(f_->SetHostFriendlyName(0, 0, {}));
    EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(calls().empty());
    answerNext(2, bytes({1, 2, 3}));
    out = bytes({9});
    EXPECT_FALSE(f_->GetHostDescriptor(1, 0, &out));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(out, bytes({9}));
    answerNext(7, bytes({1, 2, 3, 4, 5, 6}), true);
    EXPECT_FALSE(f_->GetHostOSVersion(1, nullptr, nullptr, nullptr, &w1, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    // A chunk is the payload from byte 2 on.
    answerNext(3, bytes({4, 0, 0x41}));
    out = bytes({9});
    ASSERT_TRUE(f_->GetHostFriendlyName(4, 0, &out));
    EXPECT_EQ(out, bytes({0x41}));
}

TEST_F(HostsInfos1815Test, AssembledNamesAreCutToTheirLengthAndCached) {
    struct Row {
        short host;
        std::string name;
        std::vector<unsigned> positions;
    } rows[] = {{0, "Lab machine with long name", {0, 14}}, {1, "", {}}, {2, "Desk", {0}}};
    for (const auto& r : rows) {
        markCalls();
        std::string name = "x";
        ASSERT_TRUE(f_->GetHostFriendlyName(r.host, &name, true)) << r.host;
        EXPECT_EQ(name, r.name);
        const auto sent = calls();
        ASSERT_EQ(sent.size(), 1 + r.positions.size());
        EXPECT_EQ(sent[0].first, 1u);
        for (std::size_t i = 0; i < r.positions.size(); ++i) {
            EXPECT_EQ(sent[1 + i].first, 3u);
            EXPECT_EQ(U(sent[1 + i].second[0]), unsigned(r.host) + 4);  // the index the device named
            EXPECT_EQ(U(sent[1 + i].second[1]), r.positions[i]);
        }
        // From the cache until asked to read again.
        markCalls();
        ASSERT_TRUE(f_->GetHostFriendlyName(r.host, &name, true));
        EXPECT_EQ(name, r.name);
        EXPECT_TRUE(calls().empty());
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        names_[2] = "Laptop";
    }
    std::string name;
    ASSERT_TRUE(f_->GetHostFriendlyName(2, &name, true));
    EXPECT_EQ(name, "Desk");
    ASSERT_TRUE(f_->GetHostFriendlyName(2, &name, false));
    EXPECT_EQ(name, "Laptop");
    EXPECT_TRUE(f_->GetHostFriendlyName(2, nullptr, true));

    // Hosts past 19, and negative ones, are refused without a request.
    markCalls();
    for (short host : {short(20), short(-1)}) {
        EXPECT_FALSE(f_->GetHostFriendlyName(host, &name, true));
        EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(HostsInfos1815Test, AFailedAssemblyLeavesNoPartialName) {
    // The second chunk fails: the name is not valid and keeps nothing of the first chunk.
    int chunks = 0;
    model_->setRespond([&](std::uint8_t fn, const sim::Frame& p) {
        if (fn == 3 && ++chunks == 2) return sim::Answer::fail(sim::krn20::kErrHardware);
        return answer(fn, p);
    });
    std::string name = "unchanged";
    EXPECT_FALSE(f_->GetHostFriendlyName(0, &name, true));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    EXPECT_EQ(name, "unchanged");
    // The next attempt with the cache allowed starts over and gives exactly the name.
    model_->setRespond([this](std::uint8_t fn, const sim::Frame& p) { return answer(fn, p); });
    ASSERT_TRUE(f_->GetHostFriendlyName(0, &name, true));
    EXPECT_EQ(name, "Lab machine with long name");

    // An empty chunk during the assembly (a chunk reader that gives nothing): errcode 29.
    struct EmptyChunks : Feature1815HostsInfos {
        using Feature1815HostsInfos::Feature1815HostsInfos;
        using Feature1815HostsInfos::GetHostFriendlyName;
        bool GetHostFriendlyName(short, short, std::vector<Byte>* out) override {
            out->clear();
            return true;
        }
    };
    auto empty = std::make_shared<EmptyChunks>(B(index_), device_);
    EXPECT_FALSE(empty->GetHostFriendlyName(2, &name, true));
    EXPECT_EQ(errcode, ERR_EMPTY_CHUNK);
    // A name of length 0 needs no chunk at all.
    EXPECT_TRUE(empty->GetHostFriendlyName(1, &name, true));
    EXPECT_EQ(name, "");
}
