// Chunked body decoding on server bytes: whatever the split of the input and
// the room of the output, the decoded bytes and the verdict are the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http_pipe.h"
#include "http_pipe_chunked.h"

namespace
{

struct RUN {
    int ret;
    std::string data;
};

RUN run(const uint8_t *data, size_t size, size_t piece, uint32_t room)
{
    HTTP_CHUNK_STATE state;
    http_chunk_init(&state);
    RUN result = {0, ""};
    std::string held;
    size_t pos = 0;
    char out[64];
    while (result.ret == 0 && state.phase != HTTP_CHUNK_PHASE_LAST) {
        if (held.empty()) {
            if (pos >= size)
                break;
            size_t take = size - pos < piece ? size - pos : piece;
            held.assign(reinterpret_cast<const char *>(data) + pos, take);
            pos += take;
        }
        uint32_t consumed = 0;
        uint32_t written = 0;
        result.ret = http_chunk_decode(&state, held.data(), static_cast<uint32_t>(held.size()),
                                       &consumed, out, room, &written);
        if (written > room || consumed > held.size())
            __builtin_trap();
        if (result.ret == 0 && state.phase != HTTP_CHUNK_PHASE_LAST && consumed == 0 &&
            written == 0)
            __builtin_trap(); // no progress
        result.data.append(out, written);
        held.erase(0, consumed);
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size and room of the second run.
    size_t piece = data[0] % 13 + 1;
    uint32_t room = data[0] / 13 % 64 + 1;
    RUN whole = run(data + 1, size - 1, size, 64);
    RUN split = run(data + 1, size - 1, piece, room);
    if (whole.ret != split.ret || (whole.ret == 0 && whole.data != split.data))
        __builtin_trap();
    return 0;
}
