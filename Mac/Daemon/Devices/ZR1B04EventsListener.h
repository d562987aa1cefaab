#pragma once

#include <vector>

#include "Events.h"
#include "Features/IFeature1B04SpecialKeys.h"

// What the special-keys bridge takes from its listeners.
class ZR1B04EventsProtocol {
  public:
    virtual ~ZR1B04EventsProtocol() = default;
    virtual void onKeyChange(const std::vector<unsigned int>& controlIds) = 0;
    virtual void onAnalyticsKeyEventsWithControlIds(const std::vector<unsigned int>& controlIds,
                                                    const std::vector<unsigned int>& events) = 0;
    virtual void onKeyDiverted(unsigned int softwareId, unsigned int controlId, bool divertChanged,
                               bool diverted, unsigned int remap) = 0;
};

// Raw pointer motion of a held control; the bridge and its raw-motion delegates adopt it.
class ZR1B04EventsProtocol2 {
  public:
    virtual ~ZR1B04EventsProtocol2() = default;
    virtual void onRawX(int x, int y) = 0;
};

// Forwards the special-keys feature's key events to its target (not owned: the bridge owns the
// listener). Without a target every event is dropped.
class ZR1B04EventsListener : public devio::Subscriber<devio::IFeature1B04SpecialKeys::KeyReport> {
  public:
    explicit ZR1B04EventsListener(ZR1B04EventsProtocol* target) : target_(target) {}
    ~ZR1B04EventsListener() override { unsubscribe_all(); }

    void onKeyChange(std::vector<unsigned int> controlIds) override;
    void OnKeyDiverted(unsigned int softwareId, unsigned int controlId, bool divertChanged, bool diverted,
                       unsigned int remap) override;
    void onAnalyticsKeyEvents(std::vector<unsigned int> controlIds, std::vector<unsigned int> events) override;

    ZR1B04EventsProtocol* target() const { return target_; }
    void setTarget(ZR1B04EventsProtocol* target) { target_ = target; }

  private:
    ZR1B04EventsProtocol* target_;
};

// Forwards raw pointer motion to its target, as above.
class ZR1B04EventsListener2 : public devio::Subscriber<devio::IFeature1B04SpecialKeys::RawXYReport> {
  public:
    explicit ZR1B04EventsListener2(ZR1B04EventsProtocol2* target) : target_(target) {}
    ~ZR1B04EventsListener2() override { unsubscribe_all(); }

    void onRawXY(int x, int y) override;

    ZR1B04EventsProtocol2* target() const { return target_; }
    void setTarget(ZR1B04EventsProtocol2* target) { target_ = target; }

  private:
    ZR1B04EventsProtocol2* target_;
};
