#pragma once

#include <mutex>

#include "Feature.h"
#include "Features/IFeature1F1FFirmwareProperties.h"

namespace devio {

// One property as the feature read it. Requests go through the feature that made it; once that feature
// is gone they fail with errcode 28 instead of reaching a dead object.
class Feature1F1FFirmwareProperty : public IFeature1F1FFirmwareProperty,
                                    public Producer<IFeature1F1FFirmwareProperty::Notification> {
  public:
    Feature1F1FFirmwareProperty(IFeature1F1FFirmwareProperties* owner, unsigned int index,
                                std::weak_ptr<void> ownerAlive = {});

    void sendNotification() override;
    unsigned int index() override { return index_; }
    std::string name() override;
    bool isReadOnly() override;
    bool canPersist() override;
    unsigned int dataSizeInBytes() override;
    bool subscribed() override;
    bool subscribe() override;
    bool unsubscribe() override;
    bool isInt32() override;
    int valueInt32() override;
    int minValueInt32() override;
    int maxValueInt32() override;
    bool setValueInt32(int value) override;
    bool isFloat() override;
    float valueFloat() override;
    float minValueFloat() override;
    float maxValueFloat() override;
    bool setValueFloat(float value) override;
    void setName(const std::string& name) override;
    bool setInfo(bool readOnly, bool canPersist, bool hasMinMax, Byte type) override;
    void getCurrMinMaxFromBuffer(const std::vector<Byte>& buffer) override;
    void getCurrFromBuffer(const std::vector<Byte>& buffer, unsigned int offset) override;
    void setCurrToBuffer(std::vector<Byte>& buffer, unsigned int offset) override;

    bool hasMinMax();
    // Kept by the feature from the device's answers to Subscribe and Unsubscribe.
    void setSubscribed(bool on);

  private:
    // The owner, or null (errcode 28) when the feature that made this property is gone.
    IFeature1F1FFirmwareProperties* owner();

    IFeature1F1FFirmwareProperties* const owner_;
    const std::weak_ptr<void> ownerAlive_;
    const bool tracksOwner_;
    const unsigned int index_;
    // The value is written by the device's reader thread (notifications) and by callers.
    std::mutex lock_;
    std::string name_;
    bool readOnly_ = false;
    bool canPersist_ = false;
    unsigned int m_dataSizeInBytes = 0;
    bool hasMinMax_ = false;
    bool subscribed_ = false;
    bool isInt32_ = false;
    int currInt_ = 0, minInt_ = 0, maxInt_ = 0;
    bool isFloat_ = false;
    float currFloat_ = 0, minFloat_ = 0, maxFloat_ = 0;
};

class Feature1F1FFirmwareProperties : public Feature,
                                      public IFeature1F1FFirmwareProperties,
                                      public Producer<IFeature1F1FFirmwareProperties::Report> {
  public:
    Feature1F1FFirmwareProperties(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetCount(unsigned int* count) override;
    bool GetInfo(IFeature1F1FFirmwareProperty* property) override;
    bool GetName(IFeature1F1FFirmwareProperty* property) override;
    bool GetValue(IFeature1F1FFirmwareProperty* property) override;
    bool SetValue(IFeature1F1FFirmwareProperty* property) override;
    bool Subscribe(IFeature1F1FFirmwareProperty* property) override;
    bool Unsubscribe(IFeature1F1FFirmwareProperty* property) override;
    bool GetAll() override;
    unsigned int GetPropertyCount() override;
    std::shared_ptr<IFeature1F1FFirmwareProperty> GetPropertyAt(unsigned int index) override;

  private:
    // One request about a property: a 16-byte answer that echoes its index.
    bool propertyQuery(int function, IFeature1F1FFirmwareProperty* property, const std::vector<Byte>& params,
                       std::vector<Byte>& payload);
    bool subscription(int function, IFeature1F1FFirmwareProperty* property, bool on);

    // Read by the notification walk on the reader thread, rebuilt by GetAll on a caller's thread; never
    // held across a command.
    std::mutex listLock_;
    std::vector<std::shared_ptr<IFeature1F1FFirmwareProperty>> properties_;
};

}  // namespace devio
