// The encapsulation response header parser on peer bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "socket_encap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parser reads the header buffer, which never holds more than 127 bytes.
    char buffer[ENCAP_HEADER_ROOM];
    uint32_t fill =
        size < ENCAP_HEADER_ROOM - 1 ? static_cast<uint32_t>(size) : ENCAP_HEADER_ROOM - 1;
    std::memcpy(buffer, data, fill);
    uint32_t length = 0;
    int32_t ret = socket_encap_http_client_parse_header(buffer, fill, &length);
    if (ret > static_cast<int32_t>(fill) || ret < ENCAP_HEADER_BAD_LENGTH)
        __builtin_trap();
    if (ret > 0 && length > 9999999)
        __builtin_trap();
    return 0;
}
