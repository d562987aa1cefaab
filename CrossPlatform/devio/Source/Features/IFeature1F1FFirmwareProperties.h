#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

// One firmware property of a device (feature 0x1F1F): a number, a name, a 32-bit integer or float value
// with optional bounds, a read-only and a can-persist flag.
class IFeature1F1FFirmwareProperty {
  public:
    virtual ~IFeature1F1FFirmwareProperty() = default;
    virtual void sendNotification() = 0;
    virtual unsigned int index() = 0;
    virtual std::string name() = 0;
    virtual bool isReadOnly() = 0;
    virtual bool canPersist() = 0;
    virtual unsigned int dataSizeInBytes() = 0;
    virtual bool subscribed() = 0;
    virtual bool subscribe() = 0;
    virtual bool unsubscribe() = 0;
    virtual bool isInt32() = 0;
    virtual int valueInt32() = 0;
    virtual int minValueInt32() = 0;
    virtual int maxValueInt32() = 0;
    virtual bool setValueInt32(int value) = 0;
    virtual bool isFloat() = 0;
    virtual float valueFloat() = 0;
    virtual float minValueFloat() = 0;
    virtual float maxValueFloat() = 0;
    virtual bool setValueFloat(float value) = 0;
    virtual void setName(const std::string& name) = 0;
    // False when the type byte names an integer or float of another size than 4 bytes; the property is
    // then of neither kind.
    virtual bool setInfo(bool readOnly, bool canPersist, bool hasMinMax, Byte type) = 0;
    // The buffer starts at the current value, followed by minimum and maximum.
    virtual void getCurrMinMaxFromBuffer(const std::vector<Byte>& buffer) = 0;
    virtual void getCurrFromBuffer(const std::vector<Byte>& buffer, unsigned int offset) = 0;
    virtual void setCurrToBuffer(std::vector<Byte>& buffer, unsigned int offset) = 0;

    // Raised on the property object itself when the device notifies a new value.
    class Notification {
      public:
        virtual void onPropertyChanged() {}
        virtual ~Notification() = default;
    };
};

// Feature 0x1F1F: the device's list of firmware properties, read one by one and written by value.
class IFeature1F1FFirmwareProperties {
  public:
    static constexpr int FEATURE_ID = 0x1F1F;

    virtual ~IFeature1F1FFirmwareProperties() = default;
    virtual bool GetCount(unsigned int* count) = 0;
    virtual bool GetInfo(IFeature1F1FFirmwareProperty* property) = 0;
    virtual bool GetName(IFeature1F1FFirmwareProperty* property) = 0;
    virtual bool GetValue(IFeature1F1FFirmwareProperty* property) = 0;
    virtual bool SetValue(IFeature1F1FFirmwareProperty* property) = 0;
    virtual bool Subscribe(IFeature1F1FFirmwareProperty* property) = 0;
    virtual bool Unsubscribe(IFeature1F1FFirmwareProperty* property) = 0;
    // Makes a fresh property object for every property of the device, with its name and information.
    virtual bool GetAll() = 0;
    virtual unsigned int GetPropertyCount() = 0;
    virtual std::shared_ptr<IFeature1F1FFirmwareProperty> GetPropertyAt(unsigned int index) = 0;

    // Accepted for subscription; the feature raises nothing on it (changes come per property).
    class Report {
      public:
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion1F1F {
  public:
    IFeatureForceInclusion1F1F();
};
static IFeatureForceInclusion1F1F ForceInclusion1F1F;

}  // namespace devio
