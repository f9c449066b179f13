// The configuration host's three lists: any bytes give the entries read
// before a fault (each a non-empty text) and recommended sites that the
// document names, never a crash.
#include <cstdint>
#include <memory>
#include <string_view>

#include "NBConfigLists.h"
#include "NBSupportCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    static const bool ready = [] {
        auto manager = std::make_shared<NBDataManager>();
        manager->appData->strAppVersion = "1.2.0";
        NBSupportCore::shareSupportCore()->dataManager = manager;
        return true;
    }();
    (void)ready;
    const NBDataManager &d = *NBSupportCore::shareSupportCore()->dataManager;
    std::string_view body(reinterpret_cast<const char *>(data), size);

    NBForbiddenUrlInterface::parseWithData(body);
    NBWebStringsFilterInterface::parseFilterWebNameXml(body);
    for (const auto *list :
         {&d.detectData->marDetectForbidenUrlList, &d.appData->marWebStringToFilter})
        for (const std::string &entry : **list)
            if (entry.empty())
                __builtin_trap();

    NBRecomendedUrlInterface::parseWithData(body);
    size_t sites = d.detectData->marDetectRecommendedUrlList->size();
    if (sites > 2 && body.find("site") == std::string_view::npos)
        __builtin_trap();
    return 0;
}
