// The cloud-play statistics reports: one GET of "/stat/s.gif" on the
// statistics host per report, the values in the query, handed to the
// engine's report call on a worker thread, in the order made (the engine
// sends it and keeps an unsent one for later). No reply is read and no failure reported.
#pragma once

#include <cstdint>
#include <string>

#include "NBRecord.h"

// What every report of a play carries besides its own values.
struct NBVodReportContext {
    std::string base; // "http://host:port/stat/s.gif"
    uint64_t userId = 0;
    uint16_t vipRank = 0;
    bool cellular = false; // playnet=3g, else wifi
    NBText model;          // phonemode
    NBText serverHost;     // final_server_host
    NBText gcid;
};

// The report's `e` value of a buffer type (0 first, 1 interruption or
// return to the foreground, 2 seek); -2 for any other type.
int32_t NBVodBuffTypeFlag(int32_t buffType);

class NBVodReportInterface
{
  public:
    static NBVodReportInterface &defaultNBVodReportInterface();

    // Each builds its URL at once and sends it on a worker thread; 0.
    int requestFirstBufferReport(const NBVodReportContext &context, uint32_t seconds);
    int requestBufferReport(const NBVodReportContext &context, float position,
                            const NBText &playUrl, int32_t buffType);
    int requestPlaySpeedReport(const NBVodReportContext &context, uint64_t speed,
                               const NBText &playUrl);

    // The report URLs. Values that a server or the device named are
    // percent-encoded, so none of them can add or cut query fields; an
    // absent one reads "(null)".
    static std::string firstBufferUrl(const NBVodReportContext &context, uint32_t seconds);
    static std::string bufferUrl(const NBVodReportContext &context, float position,
                                 const NBText &playUrl, int32_t buffType);
    static std::string playSpeedUrl(const NBVodReportContext &context, uint64_t speed,
                                    const NBText &playUrl);

    // Hands the URL's bytes to the engine (worker thread).
    static void reportPost(const std::string &url);
};
