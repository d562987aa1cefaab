#pragma once

#include "platform/ipc/DistributedNotificationCenter.h"

// The distributed notification centre a class posts on and observes: the default centre, unless a
// test put one of its own in its place.
class ZRNotificationCenterHook {
  public:
    platform::DistributedNotificationCenter& center() const {
        return replacement_ ? *replacement_ : platform::DistributedNotificationCenter::defaultCenter();
    }
    void setForTesting(platform::DistributedNotificationCenter* center) { replacement_ = center; }

  private:
    platform::DistributedNotificationCenter* replacement_ = nullptr;
};
