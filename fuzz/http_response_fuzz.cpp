// The HTTP reply head reader on arbitrary bytes: every text it finds must
// lie inside the received bytes, and discarding between reads must keep the
// buffer's contents within what was received.
#include <cstdint>
#include <cstring>

#include "http_response.h"

namespace
{

void check_inside(const HTTP_RESPONSE_HEADER &h, const char *p, uint32_t n)
{
    if (p != nullptr && (p < h.raw || p + n > h.raw + h.received))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char raw[2048];
    if (size > sizeof raw)
        return 0;
    HTTP_RESPONSE_HEADER h{};
    h.raw = raw;
    h.size = sizeof raw;
    std::memcpy(raw, data, size);
    h.received = static_cast<uint32_t>(size);
    if (http_parse_header(&h) == 0) {
        check_inside(h, h.location, h.location_length);
        check_inside(h, h.file_name, h.file_name_length);
        check_inside(h, h.last_modified, h.last_modified_length);
        check_inside(h, h.set_cookie, h.set_cookie_length);
        check_inside(h, h.content_encoding, h.content_encoding_length);
        check_inside(h, h.body_start, h.body_bytes);
        const char *cursor = nullptr, *value;
        uint32_t length;
        while (http_header_next_set_cookie(&h, &cursor, &value, &length))
            check_inside(h, value, length);
    }
    uint32_t before = h.received;
    http_header_discard_excrescent(&h);
    if (h.received > before)
        __builtin_trap();
    http_parse_header(&h);
    return 0;
}
