#pragma once

class PZDevice;

// The update controller as the device objects report to it. Its state machines are not built yet:
// the calls only log. Tests put a recording controller in its place.
class PZUpdate {
  public:
    virtual ~PZUpdate() = default;

    static PZUpdate& sharedInstance();
    // Null restores the shared controller.
    static void setSharedInstanceForTesting(PZUpdate* controller);

    // A remote connected (or came back in its bootloader); a remote left.
    virtual void deviceWasConnected(PZDevice& device);
    virtual void deviceWasRemoved(PZDevice& device);
};
