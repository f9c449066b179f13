#include "NBLogicAPNS.h"

#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZFoundation.h"
#include "QZHttpManager.h"

void NBLogicAPNS::reqDeviceTokenUpload()
{
    NBAPNSInterface::requestDeviceTokenUpload();
}

// The values come from the system and the records, so they are encoded: a
// version text holding "&" or "#" must not add or cut query fields.
std::string NBAPNSInterface::deviceTokenUploadUrl()
{
    const NBDataManager &data = NBSupportCore::data();
    const NBText &token = data.deviceData->strDeviceToken;
    if (!token || token->empty())
        return "";
    auto enc = [](const NBText &text) { return QZString::qz_urlEncodedString(text.value_or("")); };
    return NBServiceAddress(kNBConfigHostKey) +
           "/reportToken?uid=" + std::to_string(static_cast<int64_t>(data.userData->ullUserId)) +
           "&pid=" + enc(data.deviceData->strPeerId) + "&dt=" + enc(token) +
           "&iv=" + enc(data.deviceData->strSystemVersion) +
           "&av=" + enc(data.appData->strAppVersion) + "&type=2";
}

void NBAPNSInterface::requestDeviceTokenUpload()
{
    std::string url = deviceTokenUploadUrl();
    if (url.empty())
        return;
    QZHttpManager::sharedManager()->sendHttpRequest(
        QZHttpRequest::requestWithURL(url, std::nullopt),
        [](const QZHttpResponse *, const fnd::Data &, const fnd::Error *) {});
}
