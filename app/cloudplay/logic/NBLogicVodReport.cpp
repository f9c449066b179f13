/*
 * Fills a fresh context from the shared data manager for each report and passes it to the report
 * interface. The two buffering reports test the play type before they build the context, while the
 * speed report builds it without that test. An empty context ends the call with nothing sent and
 * no sign to the caller.
 */
#include "NBLogicVodReport.h"

#include "NBCloudPlayAddresses.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"

// The rate truncated to a whole number; 0 for none or not a number.
static uint64_t wholeRate(float rate)
{
    // The comparison is negated because NaN compares false with everything and so lands here with
    // zero and negatives.
    if (!(rate > 0))
        return 0;
    // Converting a float beyond the target's range is undefined, so rates from 1.8e19, just under
    // 2^64, are capped; 75.5 gives 75.
    return rate >= 1.8e19f ? UINT64_MAX : uint64_t(rate);
}

std::optional<NBVodReportContext> NBLogicVodReport::context() const
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    std::string host = NBServiceAddress(kNBStatHostKey);
    if (!data || host.empty())
        return std::nullopt;
    NBVodReportContext c;
    c.base = host + "/stat/s.gif";
    if (data->userData) {
        c.userId = data->userData->ullUserId;
        c.vipRank = data->userData->usVipRank;
    }
    // The link may be unset; the report then counts as not cellular.
    c.cellular = links.networkStatus && links.networkStatus() == 2;
    if (data->deviceData)
        c.model = data->deviceData->strModel;
    if (data->playData) {
        c.serverHost = data->playData->strVodServerHost;
        c.gcid = data->playData->strGcid;
    }
    return c;
}

bool NBLogicVodReport::isCloudPlay() const
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    return data && data->playData && data->playData->iPlayType == PlayTypeCloud;
}

void NBLogicVodReport::reqFirstBufferReport(uint32_t seconds)
{
    if (!isCloudPlay())
        return;
    if (auto c = context())
        NBVodReportInterface::defaultNBVodReportInterface().requestFirstBufferReport(*c, seconds);
}

void NBLogicVodReport::reqBufferReport(float position, const NBText &playUrl, int32_t buffType)
{
    if (!isCloudPlay())
        return;
    if (auto c = context())
        NBVodReportInterface::defaultNBVodReportInterface().requestBufferReport(*c, position,
                                                                                playUrl, buffType);
}

void NBLogicVodReport::reqPlaySpeedReport(float rate)
{
    auto c = context();
    if (!c)
        return;
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    // With no play type test here, playData may still be null.
    NBVodReportInterface::defaultNBVodReportInterface().requestPlaySpeedReport(
        *c, wholeRate(rate), data->playData ? data->playData->strCurrentUrl : std::nullopt);
}

void NBLogicVodReport::resetVodReportProperties()
{
    fSumSpeed = 0;
    uCount = 0;
}
