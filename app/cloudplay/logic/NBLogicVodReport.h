// The cloud-play reports of a play (first buffering, each later buffering,
// the average download rate), sent only for cloud-play items and only when
// the statistics host is set. Main thread.
#pragma once

#include <cstdint>
#include <optional>

#include "NBCloudPlayLinks.h"
#include "NBRecord.h"
#include "NBVodReportInterface.h"
#include "fnd_object.h"

class NBLogicVodReport : public fnd::Object
{
  public:
    void reqFirstBufferReport(uint32_t seconds);
    void reqBufferReport(float position, const NBText &playUrl, int32_t buffType);
    // The caller checks the play type.
    void reqPlaySpeedReport(float rate);
    void resetVodReportProperties();

    NBCloudPlayLinks links;
    float fSumSpeed = 0;
    uint32_t uCount = 0;

  private:
    // The shared values of a report; none when reports are off.
    std::optional<NBVodReportContext> context() const;
    bool isCloudPlay() const;
};
