#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "SimTestSupport.h"
#include "simulator/RemoteModel.h"

using sim::Answer;
using sim::Frame;
using sim::RemoteModel;

namespace {

// A remote with FirmwareInfo (long answers), a battery feature and a handler-less wireless status feature.
class RemoteModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model.addFeature(0x0003, [](std::uint8_t fn, const Frame&, std::uint8_t) {
            if (fn == 0) return Answer::longData({1, 0xAA, 0xBB, 0xCC, 0xDD, 0, 4, 0xB0, 0x12});
            return Answer::fail(sim::krn20::kErrInvalidFunction);
        });
        model.addFeature(0x1000, [this](std::uint8_t fn, const Frame& params, std::uint8_t swid) {
            lastParams = params;
            lastSwid = swid;
            switch (fn) {
                case 0:
                    return Answer::data({50, 20, 0});
                case 3:
                    return Answer::none();
                default:
                    return Answer::fail(sim::krn20::kErrInvalidArgument);
            }
        });
        model.addFeature(0x1D4B, nullptr, 0x40, 2);
        model.setSink([this](Frame f) {
            std::lock_guard<std::mutex> guard(sinkLock);
            spontaneous.push_back(H(f));
        });
    }

    std::vector<std::string> answer(const std::string& command) {
        std::vector<std::string> out;
        for (const auto& f : model.receive(Cmd(command))) out.push_back(H(f));
        return out;
    }
    std::string one(const std::string& command) {
        auto all = answer(command);
        return all.size() == 1 ? all[0] : "<" + std::to_string(all.size()) + " frames>";
    }

    RemoteModel model{RemoteModel::kDirect, 0xB012, "Test Remote"};
    Frame lastParams;
    std::uint8_t lastSwid = 0;
    std::mutex sinkLock;
    std::vector<std::string> spontaneous;
};

const std::string kPad16 = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

struct Exchange {
    const char* what;
    std::string command;
    std::string reply;
};

TEST_F(RemoteModelTest, AnswersRootFeatureSetAndHandlers) {
    const Exchange cases[] = {
        {"GetFeature of a present feature", "10 FF 00 0A 10 00 00", "10 FF 00 0A 03 00 00"},
        {"GetFeature carries flags and version", "10 FF 00 0B 1D 4B 00", "10 FF 00 0B 04 40 02"},
        {"GetFeature of FeatureSet", "10 FF 00 0C 00 01 00", "10 FF 00 0C 01 00 00"},
        {"GetFeature of an absent feature", "10 FF 00 0D 1B 04 00", "10 FF 00 0D 00 00 00"},
        {"protocol version echoes the ping byte", "10 FF 00 1E 00 00 5A", "10 FF 00 1E 04 00 5A"},
        {"unknown Root function", "10 FF 00 2A 00 00 00", "10 FF FF 00 2A 07 00"},
        {"FeatureSet count leaves Root out", "10 FF 01 0A 00 00 00", "10 FF 01 0A 04 00 00"},
        {"FeatureSet entry goes long", "10 FF 01 1F 04 00 00",
         "11 FF 01 1F 1D 4B 40 02 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"FeatureSet entry of FeatureSet", "10 FF 01 1F 01 00 00",
         "11 FF 01 1F 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"FeatureSet index out of range", "10 FF 01 1F 09 00 00", "10 FF FF 01 1F 03 00"},
        {"unknown feature index", "10 FF 20 0A 00 00 00", "10 FF FF 20 0A 06 00"},
        {"unknown feature index, long command", "11 FF 20 1A 00",
         "11 FF FF 20 1A 06" + kPad16.substr(0, 14 * 3)},
        {"feature without handler", "10 FF 04 0A 00 00 00", "10 FF FF 04 0A 07 00"},
        {"handler payload fits short", "10 FF 03 0C 00 00 00", "10 FF 03 0C 32 14 00"},
        {"handler forces long", "10 FF 02 0B 00 00 00",
         "11 FF 02 0B 01 AA BB CC DD 00 04 B0 12 00 00 00 00 00 00 00"},
        {"handler error", "10 FF 03 5C 00 00 00", "10 FF FF 03 5C 02 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(one(c.command), c.reply) << c.what;
}

TEST_F(RemoteModelTest, HandlerSeesFunctionParametersAndSoftwareId) {
    EXPECT_EQ(one("10 FF 03 0E 01 02 03"), "10 FF 03 0E 32 14 00");
    EXPECT_EQ(H(lastParams), "01 02 03");
    EXPECT_EQ(lastSwid, 0x0E);
}

TEST_F(RemoteModelTest, EchoesWhateverSoftwareIdTheCommandCarries) {
    for (unsigned swid = 1; swid <= 15; ++swid) {
        char cmd[32], reply[32];
        std::snprintf(cmd, sizeof cmd, "10 FF 00 1%X 00 00 33", swid);
        std::snprintf(reply, sizeof reply, "10 FF 00 1%X 04 00 33", swid);
        EXPECT_EQ(one(cmd), reply);
    }
}

TEST_F(RemoteModelTest, SilentAnswersAndOtherIndexesGetNothing) {
    EXPECT_TRUE(answer("10 FF 03 3A 00 00 00").empty());  // handler chose silence
    EXPECT_TRUE(answer("10 02 00 1A 00 00 00").empty());  // not this device
    EXPECT_TRUE(model.receive(F("10 FF 00")).empty());    // too short to be a command
    ASSERT_EQ(model.commandCount(), 1u);
    EXPECT_EQ(H(model.commands()[0]), "10 FF 03 3A 00 00 00");
}

TEST_F(RemoteModelTest, SlotIndexIsAnsweredAfterTheMove) {
    model.setDeviceIndex(3);
    EXPECT_TRUE(answer("10 FF 00 1A 00 00 00").empty());
    EXPECT_EQ(one("10 03 00 1A 00 00 00"), "10 03 00 1A 04 00 00");
    model.notify(3, 0, devio::bytes({0x55}));
    EXPECT_EQ(spontaneous.back(), "10 03 03 00 55 00 00");
}

TEST_F(RemoteModelTest, ProtocolVersionIsConfigurable) {
    model.setProtocolVersion(2, 0x04);
    EXPECT_EQ(one("10 FF 00 1A 00 00 00"), "10 FF 00 1A 02 04 00");
}

TEST_F(RemoteModelTest, LongRepliesModeNeverAnswersShort) {
    model.setLongReplies(true);
    EXPECT_EQ(one("10 FF 00 1A 00 00 07"), "11 FF 00 1A 04 00 07" + kPad16.substr(0, 13 * 3));
}

TEST_F(RemoteModelTest, Protocol10DeviceRefusesTheRootProbe) {
    model.setProtocol10(true);
    EXPECT_EQ(one("10 FF 00 1F 00 00 00"), "10 FF 8F 00 1F 01 00");
    EXPECT_EQ(one("10 FF 03 0F 00 00 00"), "10 FF 8F 03 0F 01 00");
}

TEST(ErrorFrames, Protocol10ErrorMayCarryIndexZero) {
    EXPECT_EQ(H(sim::errorFrame10(Cmd("10 FF 81 02 00 00 00"), 2, true)), "10 00 8F 81 02 02 00");
    EXPECT_EQ(H(sim::errorFrame10(Cmd("10 02 81 02 00 00 00"), 2, true)), "10 02 8F 81 02 02 00");
}

TEST_F(RemoteModelTest, NotificationsGoToTheSinkWithSoftwareIdZero) {
    EXPECT_EQ(H(model.notify(3, 0, devio::bytes({40, 30, 1}))), "10 FF 03 00 28 1E 01");
    EXPECT_EQ(H(model.notifyFeature(0x1D4B, 2, devio::bytes({1, 1, 0, 0}))),
              "11 FF 04 20 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(model.notifyFeature(0x1B04, 0, devio::bytes({1})).empty());
    ASSERT_EQ(spontaneous.size(), 2u);
    EXPECT_EQ(spontaneous[0], "10 FF 03 00 28 1E 01");
}

TEST_F(RemoteModelTest, UnsolicitedReplyCarriesTheForeignSoftwareId) {
    EXPECT_EQ(H(model.sendUnsolicitedReply(3, 5, 0x3, devio::bytes({0, 0x51}))), "10 FF 03 53 00 51 00");
    ASSERT_EQ(spontaneous.size(), 1u);
}

TEST_F(RemoteModelTest, SilenceForSomeCommandsThenAnswers) {
    model.silenceNext(2);
    EXPECT_TRUE(answer("10 FF 00 1A 00 00 00").empty());
    EXPECT_TRUE(answer("10 FF 00 1A 00 00 11").empty());
    EXPECT_EQ(one("10 FF 00 1A 00 00 22"), "10 FF 00 1A 04 00 22");
    EXPECT_EQ(model.commandCount(), 3u);  // silence still sees the commands

    model.silenceNext(RemoteModel::kForever);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(answer("10 FF 00 1A 00 00 00").empty());
    model.clearFaults();
    EXPECT_EQ(answer("10 FF 00 1A 00 00 00").size(), 1u);
}

TEST_F(RemoteModelTest, ScriptedErrorRepliesOfBothProtocols) {
    model.errorNext(sim::krn20::kErrBusy);
    EXPECT_EQ(one("11 FF 05 1A 00"), "11 FF FF 05 1A 08" + kPad16.substr(0, 14 * 3));
    EXPECT_EQ(one("10 FF 00 1A 00 00 00"), "10 FF 00 1A 04 00 00");

    model.errorNext10(sim::krn10::kErrBusy, 2);
    EXPECT_EQ(one("10 FF 00 1A 00 00 00"), "10 FF 8F 00 1A 07 00");
    EXPECT_EQ(one("10 FF 03 0A 00 00 00"), "10 FF 8F 03 0A 07 00");
    EXPECT_EQ(one("10 FF 03 0A 00 00 00"), "10 FF 03 0A 32 14 00");
}

TEST_F(RemoteModelTest, StaleReplyPrecedesTheRealOne) {
    model.staleBeforeNextReply();  // nothing answered yet: nothing stale to send
    EXPECT_EQ(answer("10 FF 03 0A 00 00 00"), (std::vector<std::string>{"10 FF 03 0A 32 14 00"}));
    model.staleBeforeNextReply();
    EXPECT_EQ(answer("10 FF 00 1A 00 00 44"),
              (std::vector<std::string>{"10 FF 03 0A 32 14 00", "10 FF 00 1A 04 00 44"}));
    EXPECT_EQ(answer("10 FF 00 1A 00 00 45").size(), 1u);
}

TEST_F(RemoteModelTest, UnsolicitedReplyBeforeTheNextAnswer) {
    model.unsolicitedBeforeNextReply(3, 0, 0x0B, devio::bytes({9, 9, 9}));
    EXPECT_TRUE(answer("10 FF 03 3A 00 00 00").empty());  // no answer: the extra frame waits too
    EXPECT_EQ(answer("10 FF 00 1A 00 00 01"),
              (std::vector<std::string>{"10 FF 03 0B 09 09 09", "10 FF 00 1A 04 00 01"}));
    EXPECT_TRUE(spontaneous.empty());
}

TEST_F(RemoteModelTest, SwitchedOffRemoteIsSilentEverywhere) {
    model.setSwitchedOff(true);
    EXPECT_TRUE(answer("10 FF 00 1A 00 00 00").empty());
    EXPECT_TRUE(model.notify(3, 0, devio::bytes({1, 2, 3})).empty());
    EXPECT_TRUE(model.sendUnsolicitedReply(3, 0, 2, {}).empty());
    EXPECT_TRUE(spontaneous.empty());
    EXPECT_EQ(model.commandCount(), 0u);
    model.setSwitchedOff(false);
    EXPECT_EQ(answer("10 FF 00 1A 00 00 00").size(), 1u);
}

}  // namespace
