/*
 * Builds the URLs of three play reports and passes them to the engine one at a time. A request
 * call composes its URL on the caller's thread, so later changes to the context don't reach it,
 * and leaves it in the outbox. The first URL to arrive while no worker runs starts drain, which
 * empties the queue in order through reportPost. The outbox's mutex guards both the queue and the
 * flag that says a worker is on its way.
 */
#include "NBVodReportInterface.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

#include "QZFoundation.h"
#include "fnd_dispatch.h"
#include "gqm_api.h"

namespace
{

// A value as the query carries it: encoded, or "(null)" when absent.
std::string field(const NBText &value)
{
    return value ? QZString::qz_urlEncodedString(*value) : "(null)";
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char small[256];
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return "";
    // vsnprintf returns the full length without the terminator: 255 characters fit in the 256
    // bytes, 256 do not and take the second pass.
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    std::string out(size_t(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(args, format);
    vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    // Cuts off the extra byte that held the terminator.
    out.resize(size_t(n));
    return out;
}

// "p=null&u=..&v=..&usertype=..&from=RizUvu&d=null&f=" + kind, after the base.
std::string head(const NBVodReportContext &c, const char *kind)
{
    // vipRank fills two fields, v and usertype. The base goes in as it is, without encoding.
    return printed("%s?p=null&u=%" PRIu64 "&v=%u&usertype=%u&from=RizUvu&d=null&f=%s",
                   c.base.c_str(), c.userId, unsigned(c.vipRank), unsigned(c.vipRank), kind);
}

std::string tail(const NBVodReportContext &c)
{
    return std::string("&playnet=") + (c.cellular ? "3g" : "wifi") +
           "&phonemode=" + field(c.model) + "&final_server_host=" + field(c.serverHost);
}

// Reports leave in the order they were made: one worker at a time takes
// the waiting URLs to the engine.
struct Outbox {
    std::mutex mutex;
    std::deque<std::string> waiting; // under mutex
    // True from the moment send schedules a worker until drain finds the queue empty. This keeps
    // it to one worker, and with it the order.
    bool draining = false;           // under mutex
};

Outbox &outbox()
{
    static Outbox *box = new Outbox(); // workers may outlive static destruction
    return *box;
}

void drain()
{
    Outbox &box = outbox();
    for (;;) {
        std::string url;
        {
            std::lock_guard<std::mutex> lock(box.mutex);
            if (box.waiting.empty()) {
                // Cleared under the same lock as the check for emptiness: a concurrent send either
                // gets its URL in before the check or sees false and starts a new worker, so no
                // URL is left waiting.
                box.draining = false;
                return;
            }
            url = std::move(box.waiting.front());
            box.waiting.pop_front();
        }
        // Called without the lock, so a slow engine call doesn't hold up send.
        NBVodReportInterface::reportPost(url);
    }
}

void send(std::string url)
{
    Outbox &box = outbox();
    std::lock_guard<std::mutex> lock(box.mutex);
    box.waiting.push_back(std::move(url));
    if (!box.draining) {
        box.draining = true;
        fnd::dispatchGlobalAsync(drain);
    }
}

} // namespace

int32_t NBVodBuffTypeFlag(int32_t buffType)
{
    switch (buffType) {
    case 0:
        return -3;
    case 2:
        return -5;
    default:
        return -2;
    }
}

NBVodReportInterface &NBVodReportInterface::defaultNBVodReportInterface()
{
    static NBVodReportInterface shared;
    return shared;
}

std::string NBVodReportInterface::firstBufferUrl(const NBVodReportContext &c, uint32_t seconds)
{
    // Here the id travels as ygcid and gcid is the fixed text "null"; the other two reports put it
    // in gcid.
    return head(c, "firstbuffer") + "&gcid=null&ygcid=" + field(c.gcid) +
           printed("&time=%u", seconds) + "&playtype=null&flashversion=null" + tail(c);
}

std::string NBVodReportInterface::bufferUrl(const NBVodReportContext &c, float position,
                                            const NBText &playUrl, int32_t buffType)
{
    // %f prints six decimals, so 12.5 becomes 12.500000.
    return head(c, "buffer") + "&gcid=" + field(c.gcid) + "&gdl=null&vod=" + field(playUrl) +
           printed("&t=%f&e=%d", double(position), NBVodBuffTypeFlag(buffType)) + tail(c);
}

std::string NBVodReportInterface::playSpeedUrl(const NBVodReportContext &c, uint64_t speed,
                                               const NBText &playUrl)
{
    // Keeps the low 32 bits and prints them signed: 0x100000005 gives 5, 0xFFFFFFFF gives -1.
    return head(c, "playspeed") + "&gcid=" + field(c.gcid) +
           printed("&s=%d", int32_t(uint32_t(speed))) + "&vod=" + field(playUrl) + tail(c);
}

int NBVodReportInterface::requestFirstBufferReport(const NBVodReportContext &c, uint32_t seconds)
{
    send(firstBufferUrl(c, seconds));
    return 0;
}

int NBVodReportInterface::requestBufferReport(const NBVodReportContext &c, float position,
                                              const NBText &playUrl, int32_t buffType)
{
    send(bufferUrl(c, position, playUrl, buffType));
    return 0;
}

int NBVodReportInterface::requestPlaySpeedReport(const NBVodReportContext &c, uint64_t speed,
                                                 const NBText &playUrl)
{
    send(playSpeedUrl(c, speed, playUrl));
    return 0;
}

void NBVodReportInterface::reportPost(const std::string &url)
{
    // The engine refuses what it cannot send (too short, 1024 bytes or
    // more, not initialised); nobody is told.
    gqm_http_report_by_url(url.c_str(), uint32_t(url.size()));
}
