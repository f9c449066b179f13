// The push-token upload: once the system has delivered the device's
// push-notification token, the configuration host's "/reportToken" learns
// it with the user, peer id and versions. The reply is not read and a
// failure is not retried (the next delivery uploads again). Main thread.
#pragma once

#include <string>

#include "fnd_object.h"

class NBLogicAPNS : public fnd::Object
{
  public:
    void reqDeviceTokenUpload();
};

namespace NBAPNSInterface
{
// The upload's address for the records' current values; "" without a
// device token. Every value is percent-encoded.
std::string deviceTokenUploadUrl();
// Sends the upload when there is a device token.
void requestDeviceTokenUpload();
} // namespace NBAPNSInterface
