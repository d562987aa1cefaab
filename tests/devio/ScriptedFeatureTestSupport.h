#pragma once

// Feature classes against a remote whose feature answers are computed by the test from each command's
// function and parameters, with a recorder for the events they raise.

#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RemoteFeatureTestSupport.h"

// Events as lines of text, in arrival order.
struct EventLines {
    std::mutex lock;
    std::vector<std::string> lines;

    template <class... A>
    void add(const A&... parts) {
        std::ostringstream out;
        bool first = true;
        ((out << (first ? "" : " ") << text(parts), first = false), ...);
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(out.str());
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(lines, {});
    }

  private:
    template <class T>
    static std::string text(const T& v) {
        std::ostringstream out;
        if constexpr (std::is_same_v<T, devio::Byte>) {
            out << devio::U(v);
        } else if constexpr (std::is_same_v<T, bool>) {
            out << (v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::vector<devio::Byte>>) {
            out << devio::toHex(v);
        } else if constexpr (std::is_same_v<T, std::vector<unsigned>>) {
            for (std::size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
        } else {
            out << v;
        }
        return out.str();
    }
};

class ScriptedFeatureTest : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        host();
    }

    // The remote lists the feature, answered by respond; returns the library's object for it.
    template <class T>
    std::shared_ptr<T> attachScripted(std::uint16_t id, sim::ScriptedFeatureModel::Respond respond,
                                      devio::BusType bus = devio::BusType::Usb) {
        model_ = std::make_shared<sim::ScriptedFeatureModel>(id, std::move(respond));
        return attach<T>(model_, bus);
    }

    // Hands a notification payload to the feature exactly as given and delivers the queued events;
    // answers the trace names that were queued.
    template <class F>
    std::vector<std::string> deliver(F& feature, int event, const devio::Bytes& payload) {
        feature.processFeatureReport(event, payload);
        return drainQueue();
    }
    template <class F>
    std::vector<std::string> deliverForeign(F& feature, unsigned function, unsigned swid,
                                            const devio::Bytes& payload) {
        feature.processUnexpectedResponse(function, swid, payload);
        return drainQueue();
    }
    // The same through the remote and the device's reader (the payload padded to the report's size).
    std::vector<std::string> notifyAndDrain(unsigned event, const devio::Bytes& payload) {
        notify(event, payload);
        return drainQueue();
    }
    std::vector<std::string> drainQueue() {
        auto names = queuedEventNames();
        pump();
        return names;
    }

    std::shared_ptr<sim::ScriptedFeatureModel> model_;
};

// A payload of n bytes: the given ones, then zeros.
inline devio::Bytes padTo(devio::Bytes payload, std::size_t n) {
    payload.resize(n, devio::B(0));
    return payload;
}
// Shorthand for answers.
inline sim::Answer longAnswer(devio::Bytes payload) {
    return sim::Answer::longData(padTo(std::move(payload), 16));
}
