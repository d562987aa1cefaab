#pragma once

#include <chrono>
#include <thread>

// Feature classes of the remote against simulated feature models on a real device object.

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceTestSupport.h"
#include "simulator/RemoteFeatures.h"
#include "simulator/Remotes.h"

// Trace names of the events waiting in the run-loop queue, oldest first, apart from the library's
// own timer ticks, which a slow machine lets fall between any two steps of a test.
inline std::vector<std::string> queuedEventNames() {
    auto names = devio::cdevio.getimpl()->queued_event_names();
    std::erase(names, std::string("Timer::TimerEvent::onTimerEvent"));
    return names;
}

// Answers of a scripted feature by function, as the test sets them; a function without one gets an
// empty answer.
class FeatureResponder {
  public:
    void set(unsigned function, sim::Answer answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_[function] = std::move(answer);
    }
    sim::RemoteModel::Handler handler() {
        return [this](std::uint8_t function, const sim::Frame&, std::uint8_t) {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = answers_.find(function);
            return it == answers_.end() ? sim::Answer::data({}) : it->second;
        };
    }

  private:
    std::mutex lock_;
    std::map<unsigned, sim::Answer> answers_;
};

class RemoteFeatureTest : public DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        freshRemote();
    }
    // Drops the device and starts over with an empty remote (one per row of a table).
    void freshRemote() {
        events_.reset();
        // The device may end on its reader thread right after a report: wait until it has.
        std::weak_ptr<devio::Device> old = device_;
        device_.reset();
        for (int i = 0; i < 5000 && !old.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel_.reset();
        script_.reset();
        remote_ = std::make_shared<sim::FeatureRemote>(0xFF, kPid, "Remote");
    }

    // Installs a feature model on the remote, builds the device and answers the library's object.
    template <class T, class Model>
    std::shared_ptr<T> attach(const std::shared_ptr<Model>& model, devio::BusType bus = devio::BusType::Usb,
                              std::uint8_t version = 0) {
        index_ = model->install(remote_, 0, version);
        make(bus, true);
        auto f = std::dynamic_pointer_cast<T>(device_->feature_by_id(model->id()));
        markCalls();
        return f;
    }

    // Installs a feature whose answers the handler computes.
    template <class T>
    std::shared_ptr<T> attachScripted(std::uint16_t id, sim::RemoteModel::Handler handler,
                                      devio::BusType bus = devio::BusType::Usb, std::uint8_t version = 0) {
        // The remote does not keep its feature models alive.
        scripted_.push_back(std::make_shared<sim::ScriptedFeatureModel>(
            id, [handler](std::uint8_t fn, const sim::Frame& params) { return handler(fn, params, 0); }));
        return attach<T>(scripted_.back(), bus, version);
    }

    // Installs a feature of T's id that answers what responder_ holds.
    template <class T>
    std::shared_ptr<T> attachResponding(devio::BusType bus = devio::BusType::Usb) {
        responder_ = std::make_shared<FeatureResponder>();
        auto responder = responder_;
        return attachScripted<T>(
            static_cast<std::uint16_t>(T::FEATURE_ID),
            [responder](std::uint8_t fn, const sim::Frame& p, std::uint8_t swid) {
                return responder->handler()(fn, p, swid);
            },
            bus);
    }
    // What the feature answers to a function from now on (a short report when it fits).
    void answer(unsigned function, devio::Bytes payload) {
        responder_->set(function, sim::Answer::data(payload));
    }

    // Commands written to the feature since the last mark: (function, parameters with padding).
    std::vector<std::pair<unsigned, devio::Bytes>> calls() const {
        std::vector<std::pair<unsigned, devio::Bytes>> out;
        const auto sent = channel_->sent();
        for (std::size_t i = mark_; i < sent.size(); ++i) {
            const auto& f = sent[i];
            if (devio::U(f[2]) != static_cast<unsigned>(index_)) continue;
            out.emplace_back(devio::U(f[3]) >> 4, devio::Bytes(f.begin() + 4, f.end()));
        }
        return out;
    }
    void markCalls() { mark_ = channel_->sent().size(); }
    // The last command to the feature had this function and these parameters (then only padding).
    ::testing::AssertionResult lastCallIs(unsigned function, const devio::Bytes& params) const {
        const auto all = calls();
        if (all.empty()) return ::testing::AssertionFailure() << "no command reached the feature";
        const auto& [fn, sent] = all.back();
        bool same = fn == function && sent.size() >= params.size() &&
                    std::equal(params.begin(), params.end(), sent.begin()) &&
                    std::all_of(sent.begin() + static_cast<long>(params.size()), sent.end(),
                                [](devio::Byte b) { return devio::U(b) == 0; });
        if (same) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "function " << fn << " params " << devio::toHex(sent);
    }
    // The reports that went out to the feature, as written (report id and padding included).
    std::vector<sim::Frame> reportsToFeature() const {
        std::vector<sim::Frame> out;
        for (const auto& f : channel_->sent())
            if (devio::U(f[2]) == static_cast<unsigned>(index_)) out.push_back(f);
        return out;
    }

    // The next command to this feature with the given function gets this reply payload instead of the
    // model's answer: a short report when it fits, long otherwise; exact sends the payload unpadded, as
    // a channel that does not pad its reports (Bluetooth LE) delivers it.
    void answerNext(unsigned function, devio::Bytes payload, bool exact = false) {
        const int index = index_;
        auto once = std::make_shared<bool>(false);
        script_->setScript([=](const sim::Frame& f,
                               sim::RemoteModel&) -> std::optional<std::vector<sim::Frame>> {
            if (*once || devio::U(f[2]) != static_cast<unsigned>(index) || (devio::U(f[3]) >> 4) != function)
                return std::nullopt;
            *once = true;
            if (!exact) return std::vector<sim::Frame>{sim::replyFrame(f, payload)};
            sim::Frame reply{devio::B(0x11), f[1], f[2], f[3]};
            reply.insert(reply.end(), payload.begin(), payload.end());
            return std::vector<sim::Frame>{reply};
        });
    }

    // A reply of another program (its own software id) to this feature.
    void foreignReply(unsigned function, unsigned swid, devio::Bytes payload) {
        remote_->sendUnsolicitedReply(static_cast<std::uint8_t>(index_), static_cast<std::uint8_t>(function),
                                      static_cast<std::uint8_t>(swid), payload);
        channel_->drain();
    }
    // A notification of this feature from the remote.
    void notify(unsigned event, devio::Bytes payload) {
        remote_->notify(static_cast<std::uint8_t>(index_), static_cast<std::uint8_t>(event), payload);
        channel_->drain();
    }

    // The remote goes out of reach and comes back; the device handles both on this thread.
    void disconnect() { channel_->setConnected(false); }
    void reconnect() { channel_->setConnected(true); }

    int index_ = -1;
    std::size_t mark_ = 0;
    std::vector<std::shared_ptr<sim::ScriptedFeatureModel>> scripted_;
    std::shared_ptr<FeatureResponder> responder_;
};

// Software id of another program on the same remote.
inline constexpr unsigned kForeignSwid = 3;
