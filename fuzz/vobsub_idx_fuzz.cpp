// The VobSub reader on an arbitrary .idx and .sub pair: the input's first
// two bytes (big-endian) give the length of the index text, the rest is the
// program stream. Whatever opens must hand out packets within their bounds
// and feed the sub-picture decoder without harm.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scratch.h"
#include "vobsub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t idx_len = static_cast<size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (idx_len > size)
        idx_len = size;
    fuzz_write_file("vobsub.idx", data, idx_len);
    std::string base = fuzz_write_file("vobsub.sub", data + idx_len, size - idx_len);
    base.resize(base.size() - 4);

    vobsub_id = -1;
    spu_decoder *spu = nullptr;
    vobsub_reader *r = vobsub_open(base.c_str(), nullptr, 0, &spu);
    if (r != nullptr) {
        if (r->stream_count < 0 || r->stream_count > VOBSUB_MAX_STREAMS)
            __builtin_trap();
        vobsub_set_from_lang(r, "en, de");
        if (vobsub_id < 0 || vobsub_id >= r->stream_count)
            vobsub_id = 0;
        unsigned sum = 0;
        for (double t : {0.0, 1.0, 5.5, 60.0, 2.0, -1.0, 1e12}) {
            void *packet;
            uint32_t ts;
            int n;
            while ((n = vobsub_get_packet(r, t, &packet, &ts)) > 0) {
                const uint8_t *p = static_cast<const uint8_t *>(packet);
                for (int i = 0; i < n; ++i)
                    sum += p[i];
                spudec_assemble(spu, p, static_cast<size_t>(n), ts);
            }
            spudec_heartbeat(spu, static_cast<uint32_t>(t > 0 && t < 40000 ? t * 90000 : 0));
            vobsub_seek(r, t);
        }
        vobsub_close(r);
        if (sum == 0xFFFFFFFFu)
            __builtin_trap();
    }
    spudec_free(spu);
    return 0;
}
