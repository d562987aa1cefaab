// Lock key state 0x4220: the state byte, read and reported.
#include "Features/Feature4220LockKeyState.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct LockKeySink : Subscriber<IFeature4220LockKeyState::Report> {
    EventLines lines;
    void onLockKeyChange(short state) override { lines.add("lock", state); }
};
}  // namespace

class LockKeyState4220Test : public RemoteFeatureTest {};

TEST_F(LockKeyState4220Test, StateReadAndReported) {
    auto f = attachResponding<Feature4220LockKeyState>();
    ASSERT_TRUE(f);
    for (unsigned byte : {0x00u, 0x05u, 0xFFu}) {
        answer(0, bytes({byte}));
        short state = -7;
        ASSERT_TRUE(f->GetLockState(&state));
        EXPECT_EQ(state, short(byte));
    }
    EXPECT_TRUE(f->GetLockState(nullptr));
    LockKeySink sink;
    sink.subscribe(f, Delivery::Immediate);
    notify(3, bytes({0x05, 0x00, 0x00}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"lock 5"});
    f->processFeatureReport(0, {});
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(sink.lines.take().empty());
    foreignReply(0, kForeignSwid, bytes({0x01}));
    EXPECT_TRUE(sink.lines.take().empty());
}
