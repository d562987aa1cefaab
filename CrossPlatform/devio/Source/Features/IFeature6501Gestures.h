#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x6501: gestures a touch device describes itself in a descriptor of 16-bit words, their
// enable and divert bits, gesture attributes and parameters, and notifications laid out by the descriptor.
class IFeature6501Gestures {
  public:
    static constexpr int FEATURE_ID = 0x6501;

    // A gesture id as the descriptor gives it.
    enum GestureId : std::uint32_t {};
    // The 4-bit event type of a notification entry.
    enum EventType : std::uint32_t {};

    struct SpecInfo {
        std::uint32_t id = 0;
        std::uint32_t size = 0;   // bytes
        std::uint32_t index = 0;  // position in the feature-wide list of gesture attributes
    };
    struct ParamInfo {
        std::uint32_t id = 0;
        std::uint32_t size = 0;
        std::uint32_t index = 0;  // position in the feature-wide parameter list
        bool flag = false;
    };
    struct TaskActionInfo {
        bool first_flag = false;
        bool second_flag = false;
        std::uint32_t id = 0;
    };
    struct GestureInfo {
        std::uint32_t id_prefix = 0;
        std::uint32_t aux_value = 0;
        std::uint32_t gesture_id = 0;
        bool can_enable = false;
        bool can_divert = false;
        bool flag_bit10 = false;
        bool flag_bit11 = false;
        bool flag_bit12 = false;
        bool flag_bit13 = false;
        std::vector<SpecInfo> specs;
        std::vector<ParamInfo> params;
        std::vector<TaskActionInfo> tasks;
        std::uint32_t kind = 0;  // how notifications of the gesture are decoded (2 to 7)
        std::uint32_t enable_index = 0;
        std::uint32_t divert_index = 0;
        std::vector<Byte> field_widths;  // bit widths of the notification fields (gesture attribute 2)
        bool widths_loaded = false;
        std::uint32_t count_flag = 0;  // gesture attribute 3: nonzero puts a count field first
    };

    virtual bool GetRawDescriptor(unsigned int index, unsigned int* word) = 0;
    virtual bool GetGestureInfo(unsigned int gesture, GestureInfo* info) = 0;
    virtual bool IsEnabled(unsigned int gesture, bool* enabled, unsigned int group) = 0;
    virtual bool Enable(unsigned int gesture, bool on, unsigned int group) = 0;
    virtual bool IsDiverted(unsigned int gesture, bool* diverted, unsigned int group) = 0;
    virtual bool Divert(unsigned int gesture, bool on, unsigned int group) = 0;
    virtual bool GetSpec(unsigned int index, std::vector<Byte>* value, unsigned int group) = 0;
    virtual bool ParamDefault(unsigned int index, std::vector<Byte>* value, unsigned int group) = 0;
    virtual bool GetParam(unsigned int index, std::vector<Byte>* value, unsigned int group) = 0;
    virtual bool SetParam(unsigned int index, std::vector<Byte> value, unsigned int group) = 0;
    // Group 0 means no group: operations act at once. Groups batch reads and defer writes to the close.
    virtual unsigned int GroupOpen() = 0;
    virtual bool GroupIsEnabled(unsigned int group, std::vector<int> gestures) = 0;
    virtual bool GroupIsDiverted(unsigned int group, std::vector<int> gestures) = 0;
    virtual bool GroupGetSpec(unsigned int group, std::vector<int> indexes) = 0;
    virtual bool GroupParamDefault(unsigned int group, std::vector<int> indexes) = 0;
    virtual bool GroupGetParam(unsigned int group, std::vector<int> indexes) = 0;
    virtual bool GroupClose(unsigned int group) = 0;
    virtual ~IFeature6501Gestures() = default;

    class GestureReport {
      public:
        virtual ~GestureReport() = default;
        // Declared for completeness; no report kind leads to it.
        virtual void OnGesture(unsigned int /*index*/, GestureId, EventType) {}
        virtual void OnGestureTriggerXY(unsigned int /*index*/, GestureId, EventType, int /*x*/, int /*y*/) {}
        virtual void OnGestureDxDy(unsigned int /*index*/, GestureId, EventType, int /*count*/, int, int, int,
                                   int) {}
        virtual void OnGestureFingerStart(unsigned int /*index*/, GestureId, EventType, int, int, int, int) {}
        virtual void OnGestureFingerProgress(unsigned int /*index*/, GestureId, EventType, int /*count*/, int,
                                             int, int, int) {}
        virtual void OnGestureUnknown(unsigned int /*index*/, GestureId, EventType,
                                      const std::vector<Byte>& /*data*/) {}
        // Another program changed a gesture's enable or divert bit, or a parameter.
        virtual void OnGestureEnabled(unsigned int /*softwareId*/, unsigned int /*gesture*/, bool) {}
        virtual void OnGestureDiverted(unsigned int /*softwareId*/, unsigned int /*gesture*/, bool) {}
        virtual void OnParamChange(unsigned int /*softwareId*/, unsigned int /*index*/,
                                   const std::vector<Byte>& /*value*/) {}
    };
};

class IFeatureForceInclusion6501 {
  public:
    IFeatureForceInclusion6501();
};
static IFeatureForceInclusion6501 ForceInclusion6501;

}  // namespace devio
