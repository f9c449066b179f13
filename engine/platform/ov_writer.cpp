/*
 * Passes each field to the cursor functions while ret is 0 and keeps what they return, so that
 * after ov_writer_init a caller can chain writes and test ret once.
 */
#include "ov_writer.h"

#include "ov_cursor.h"

void ov_writer_init(OV_WRITER *w, char *buf, uint32_t size)
{
    w->at = buf;
    w->left = static_cast<int32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    w->ret = 0;
}

void ov_writer_u8(OV_WRITER *w, uint8_t v)
{
    if (w->ret == 0)
        w->ret = ov_set_int8(&w->at, &w->left, static_cast<int8_t>(v));
}

void ov_writer_u16(OV_WRITER *w, uint16_t v)
{
    if (w->ret == 0)
        w->ret = ov_set_int16_to_lt(&w->at, &w->left, static_cast<int16_t>(v));
}

void ov_writer_u32(OV_WRITER *w, uint32_t v)
{
    if (w->ret == 0)
        w->ret = ov_set_int32_to_lt(&w->at, &w->left, static_cast<int32_t>(v));
}

void ov_writer_u64(OV_WRITER *w, uint64_t v)
{
    if (w->ret == 0)
        w->ret = ov_set_int64_to_lt(&w->at, &w->left, static_cast<int64_t>(v));
}

void ov_writer_bytes(OV_WRITER *w, const void *data, uint32_t length)
{
    // With a length of 0 data is not touched, so it may be null.
    if (w->ret == 0 && length != 0)
        w->ret = ov_set_bytes(&w->at, &w->left, static_cast<const char *>(data),
                              static_cast<int32_t>(length));
}

void ov_writer_lp(OV_WRITER *w, const void *data, uint32_t length)
{
    // The count may already be written when the bytes fail to fit, so the buffer holds a whole
    // message only if ret is 0.
    ov_writer_u32(w, length);
    ov_writer_bytes(w, data, length);
}
