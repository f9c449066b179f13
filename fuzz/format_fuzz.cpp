// The engine formatter on formats built from the input, with arguments of the
// converted types, checked against the glibc-based model: same text, same
// count, nothing written past the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../testing/cpp/format_model.h"

using namespace format_model;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const kind kinds[] = {S32, L32, U32, LU32, HEX, HEX_UP, S64, U64, STR};
    if (size < 1)
        return 0;
    uint32_t buf_size = data[0];
    size_t pos = 1;
    std::vector<piece> pieces;
    int convs = 0;
    // Each piece: a selector byte, then for numbers eight value bytes and for
    // strings a length byte and that many bytes (zeros dropped).
    while (pos < size && pieces.size() < 16) {
        uint8_t sel = data[pos++];
        if (convs == max_args || sel % 2 == 0) {
            pieces.push_back(
                {LITERAL, literal_samples[(sel / 2) % std::size(literal_samples)], false, 0});
            continue;
        }
        piece p{kinds[(sel / 2) % std::size(kinds)], "", false, 0};
        if (p.k == STR) {
            size_t len = pos < size ? data[pos++] % 64 : 0;
            p.null_string = len == 63;
            for (size_t i = 0; i < len && pos < size; ++i, ++pos) {
                if (data[pos] != 0)
                    p.text += static_cast<char>(data[pos]);
            }
        } else {
            for (int i = 0; i < 8 && pos < size; ++i)
                p.bits = (p.bits << 8) | data[pos++];
        }
        pieces.push_back(p);
        ++convs;
    }
    std::string want = expected(pieces, buf_size);
    std::vector<char> buf(buf_size + 1, 'Z');
    int ret = run(pieces, buf.data(), buf_size);
    if (ret != static_cast<int>(want.size()) || buf[buf_size] != 'Z' ||
        (buf_size > 0 && want != std::string(buf.data())))
        std::abort();
    return 0;
}
