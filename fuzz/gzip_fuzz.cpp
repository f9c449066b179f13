// gzip and zlib decoding of outside data: gzip bodies and files from web
// servers and zlib bodies of service replies.
#include <cstddef>
#include <cstdint>
#include <zlib.h>

#include "ov_gzip.h"
#include "ov_host_ops.h"
#include "ov_mem.h"

static int zlib_uncompress(unsigned char *dst, unsigned long *dst_len, const unsigned char *src,
                           unsigned long src_len)
{
    return uncompress(dst, dst_len, src, src_len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    // A small limit keeps bombs quick while still reaching the limit path.
    ov_set_decode_limit(1 << 20);
    set_customed_interface(OV_HOST_ZLIB_UNCOMPRESS, reinterpret_cast<ov_host_fn>(zlib_uncompress));
    const char *input = reinterpret_cast<const char *>(data);
    uint32_t length = static_cast<uint32_t>(size);

    ov_gz_header_length(input, length);

    char *buffer = nullptr;
    uint32_t capacity = 0, produced = 0;
    ov_gz_decode_buffer(input, length, &buffer, &capacity, &produced);
    ov_free(buffer);

    char *out = nullptr;
    if (ov_zlib_uncompress(input, length, &out, &produced) == 0)
        ov_free(out);
    return 0;
}
