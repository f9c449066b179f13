// The speed test's two reply readers on arbitrary bytes: they answer or
// refuse without fault, every test URL they keep is a web URL, and the
// report built from the names keeps one time per name.
#include <algorithm>
#include <cstdint>
#include <string>

#include "NBVodSpeedTestInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string body(reinterpret_cast<const char *>(data), size);
    NBParseCdnQueryReply(body);
    auto hosts = NBParseCdnTestHosts(body);
    if (!hosts)
        return 0;
    NBCdnSpeeds speeds;
    for (const auto &[name, url] : *hosts) {
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            __builtin_trap();
        speeds[name] = 1;
    }
    // Names are encoded, so the names' list holds no "&" or "=" of theirs.
    std::string query = NBCdnReportQuery(speeds);
    size_t names_end = query.find("&speeds=");
    if (names_end == std::string::npos || query.find('&') != names_end)
        __builtin_trap();
    return 0;
}
