#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x1800: a test channel to the device: a command byte with free data, echoed in the answer,
// and every notification handed on as it came.
class IFeature1800GenericTest {
  public:
    static constexpr int FEATURE_ID = 0x1800;

    virtual ~IFeature1800GenericTest() = default;
    // reply receives the whole answer, the echoed command byte included.
    virtual bool sendCommand(Byte command, std::vector<Byte> data, std::vector<Byte>* reply) = 0;

    class GenericResponse {
      public:
        virtual void onTestResponse(int /*event*/, const std::vector<Byte>& /*payload*/) {}
        virtual ~GenericResponse() = default;
    };
};

class IFeatureForceInclusion1800 {
  public:
    IFeatureForceInclusion1800();
};
static IFeatureForceInclusion1800 ForceInclusion1800;

}  // namespace devio
