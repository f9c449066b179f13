// The DVD sub-picture decoder on arbitrary units. The input is a list of
// fragments, each a 16-bit big-endian length and its bytes; after each
// fragment the decoder advances and draws on outputs of several sizes, and
// every byte it hands out is read so that an overrun shows.
#include <cstddef>
#include <cstdint>

#include "spudec.h"

namespace
{

void touch(void *target, int, int, int w, int h, unsigned char *src, unsigned char *srca,
           int stride)
{
    if (w < 0 || h < 0 || stride < w)
        __builtin_trap();
    unsigned sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(stride) * static_cast<size_t>(h); ++i)
        sum += src[i] + srca[i];
    *static_cast<unsigned *>(target) += sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    spu_decoder *spu = spudec_new(nullptr);
    if (spu == nullptr)
        return 0;
    unsigned sum = 0;
    uint32_t now = 0;
    while (size >= 2) {
        size_t n = static_cast<size_t>(data[0]) << 8 | data[1];
        data += 2;
        size -= 2;
        if (n > size)
            n = size;
        spudec_assemble(spu, data, n, now);
        data += n;
        size -= n;
        now += 40000;
        spudec_heartbeat(spu, now);
        spudec_draw_scaled(spu, 720, 576, touch, &sum);
        spudec_draw_scaled(spu, 1280, 720, touch, &sum);
        spudec_draw_scaled(spu, 3, 2, touch, &sum);
        unsigned int bbox[4];
        spudec_calc_bbox(spu, 1920, 1080, bbox);
    }
    spudec_free(spu);
    return sum == 0xFFFFFFFFu; // keeps the reads from being optimised away
}
