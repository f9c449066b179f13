// Base64, base32 and base16 decoding of arbitrary text: every write must stay
// inside the sizes the decoders promise.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ov_base_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    uint32_t len = (uint32_t)size;

    // The base64 decoder reads a zero-terminated text.
    std::vector<char> zstr(text, text + size);
    zstr.push_back('\0');
    std::vector<uint8_t> out(OV_BASE64_DECODE_SIZE(strlen(zstr.data())));
    uint32_t out_len = 0;
    if (ov_base64_decode(zstr.data(), out.data(), &out_len) == 0 && out_len > out.size() + 1)
        __builtin_trap();

    std::vector<uint8_t> b32(len * 5 / 8);
    ov_decode_base32(text, len, b32.data(), (uint32_t)b32.size());
    std::vector<uint8_t> b16(len / 2 + len % 2);
    ov_decode_base16(text, len, b16.data(), (uint32_t)b16.size());
    return 0;
}
