#include "Devices/ZR1B04EventsListener.h"

void ZR1B04EventsListener::onKeyChange(std::vector<unsigned int> controlIds) {
    if (target_) target_->onKeyChange(controlIds);
}

void ZR1B04EventsListener::OnKeyDiverted(unsigned int softwareId, unsigned int controlId, bool divertChanged,
                                         bool diverted, unsigned int remap) {
    if (target_) target_->onKeyDiverted(softwareId, controlId, divertChanged, diverted, remap);
}

void ZR1B04EventsListener::onAnalyticsKeyEvents(std::vector<unsigned int> controlIds,
                                                std::vector<unsigned int> events) {
    if (target_) target_->onAnalyticsKeyEventsWithControlIds(controlIds, events);
}

void ZR1B04EventsListener2::onRawXY(int x, int y) {
    if (target_) target_->onRawX(x, y);
}
