/*
 * Turns the signed cursor calls into unsigned field reads over one OV_READER, whose at, left and
 * ret carry the position, the remaining bytes and the first error from call to call;
 * ov_reader_init must set them first.
 */
#include "ov_reader.h"

#include "ov_cursor.h"
#include "ov_errors.h"

void ov_reader_init(OV_READER *r, const void *data, uint32_t length)
{
    r->at = static_cast<char *>(const_cast<void *>(data));
    r->left = static_cast<int32_t>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
    r->ret = data ? 0 : OV_ERR_BUFFER_SHORT;
}

uint8_t ov_reader_u8(OV_READER *r)
{
    int8_t v = 0;
    if (r->ret == 0)
        r->ret = ov_get_int8(&r->at, &r->left, &v);
    return r->ret == 0 ? static_cast<uint8_t>(v) : 0;
}

uint16_t ov_reader_u16(OV_READER *r)
{
    int16_t v = 0;
    if (r->ret == 0)
        r->ret = ov_get_int16_from_lt(&r->at, &r->left, &v);
    return r->ret == 0 ? static_cast<uint16_t>(v) : 0;
}

uint32_t ov_reader_u32(OV_READER *r)
{
    int32_t v = 0;
    if (r->ret == 0)
        r->ret = ov_get_int32_from_lt(&r->at, &r->left, &v);
    return r->ret == 0 ? static_cast<uint32_t>(v) : 0;
}

uint64_t ov_reader_u64(OV_READER *r)
{
    int64_t v = 0;
    if (r->ret == 0)
        r->ret = ov_get_int64_from_lt(&r->at, &r->left, &v);
    return r->ret == 0 ? static_cast<uint64_t>(v) : 0;
}

const char *ov_reader_span(OV_READER *r, uint32_t length)
{
    // Compared as unsigned, so a length above 0x7FFFFFFF is refused instead of turning negative.
    // The pointer returned leads into the caller's buffer; nothing is copied.
    if (r->ret == 0 && length > static_cast<uint32_t>(r->left))
        r->ret = OV_ERR_BUFFER_SHORT;
    if (r->ret != 0)
        return nullptr;
    const char *start = r->at;
    r->at += length;
    r->left -= static_cast<int32_t>(length);
    return start;
}
