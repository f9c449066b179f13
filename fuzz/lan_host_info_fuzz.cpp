// A sharing computer's host information ("Set-Cookie" value): any bytes
// give a host record or none; a name, when found, is valid UTF-8 without
// the ";" that ends it.
#include <cstdint>
#include <string>

#include "NBWirelessShareParse.h"
#include "fnd_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    auto host = hostInfoByDescription(text);
    if (host && host->strHostName &&
        (!fnd::utf8Valid(*host->strHostName) || host->strHostName->find(';') != std::string::npos ||
         host->strHostName->size() > 1023))
        __builtin_trap();
    return 0;
}
