// A sharing computer's folder listing: any bytes give an ordered entry list
// or none, never a crash; every entry's kind is one of the four, special
// folders come first, and a folder's parent list is the list itself.
#include <cstdint>
#include <string>

#include "NBWirelessShareParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    std::string body(reinterpret_cast<const char *>(data), size);
    NBWirelessShareFileList list = NBWirelessShareParseListing(body.data(), body.size(), nullptr);
    if (!list)
        return 0;
    if (list->empty())
        __builtin_trap();
    bool past_special = false;
    for (const auto &entry : *list) {
        if (entry->uFileProperty < LanEntryOther || entry->uFileProperty > LanEntrySpecialFolder)
            __builtin_trap();
        bool special =
            entry->uFileProperty == LanEntrySpecialFolder && !entry->marParentFilelist.expired();
        if (special && past_special)
            __builtin_trap();
        past_special = past_special || !special;
        auto parent = entry->marParentFilelist.lock();
        if (parent && parent != list)
            __builtin_trap();
    }
    return 0;
}
