// The partner-login callback URL reader on arbitrary text: no crash, values
// always bounded, and a user id only where a "userid" parameter stands.
#include <cstdint>
#include <string>

#include "NBSessionUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string url(reinterpret_cast<const char *>(data), size);
    NBSessionUrl read = NBReadSessionUrl(url);
    if (read.sessionId.size() > kNBSessionUrlValueRoom ||
        read.userName.size() > kNBSessionUrlValueRoom)
        __builtin_trap();
    if (read.userId != 0 && url.find("userid=") == std::string::npos)
        __builtin_trap();
    return 0;
}
