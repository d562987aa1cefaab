#pragma once

#include <memory>
#include <vector>

namespace devio {

class IDevice;

class IReceiver {
public:
    virtual ~IReceiver() = default;
    virtual std::vector<std::shared_ptr<IDevice>> paired_devices() = 0;
    virtual bool get_activity() = 0;
    virtual bool pairing_method() = 0;
    virtual bool open_lock() = 0;
    virtual bool close_lock() = 0;
    virtual bool unpair(int deviceIndex) = 0;

    class LockingChange {
    public:
        // Raw bytes of the receiver's lock notification.
        enum State : unsigned char {};
        enum ErrorType : unsigned char {};
        virtual ~LockingChange() = default;
        virtual void onLockingChange(std::shared_ptr<IDevice>, State, ErrorType) {}
    };
    class RegisterZeroOverwritten {
    public:
        virtual ~RegisterZeroOverwritten() = default;
        virtual void onRegisterZeroOverwritten() {}
    };
};

}  // namespace devio
