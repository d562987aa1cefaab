#pragma once

#include "Feature.h"
#include "Features/IFeature6500Gestures.h"

namespace devio {

// The swipe, zoom and rotate state lives on the device's reader thread only: the operations share none
// of it.
class Feature6500Gestures : public Feature,
                            public IFeature6500Gestures,
                            public Producer<IFeature6500Gestures::Report> {
  public:
    Feature6500Gestures(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetGestureCount(int* count) override;
    bool GetGestureIDInfo(int index, int* a, int* b, int* c) override;
    bool IsEnabled(short id, short* enabled) override;
    bool Enable(short id, int value) override;
    bool GetGestureParam(int id, int param, int* value) override;
    bool GetGestureParam(int id, int param, std::vector<Byte>* value) override;
    bool SetGestureParam(int id, int param, int value) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    // Other programs' replies are of no interest here.
    void onUnexpectedResponse(unsigned int, unsigned int, const std::vector<Byte>&) override {}

  private:
    void handle(unsigned int id, unsigned int type, const std::vector<Byte>& data);

    int swipe_direction = Report::None;
    int zoom_start = 0;
    int zoom_value = 0;
    int rotate_start = 0;
    int rotate_value = 0;
};

}  // namespace devio
