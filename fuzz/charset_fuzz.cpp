// GBK, BIG5 and UTF-8 conversions and the code-page guess on arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "ov_charset.h"

namespace
{

typedef int32_t (*CONVERT_FN)(const char *, uint32_t, char *, uint32_t *);

// Converts the text twice, first with a null output to learn the length, then into a buffer of
// room bytes. When the second call succeeds, both must return the same value and the same length,
// and the terminating zero must lie inside the buffer, so size stays below room.
void run(CONVERT_FN fn, const std::string &text, uint32_t room)
{
    uint32_t needed = 0;
    int32_t counted = fn(text.c_str(), text.size(), nullptr, &needed);
    std::string out(room, '\x7F');
    uint32_t size = room;
    int32_t converted = fn(text.c_str(), text.size(), out.data(), &size);
    if (converted >= 0 && (size >= room || out[size] != 0 || counted != converted))
        __builtin_trap();
    if (converted >= 0 && needed != size)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // The conversions take zero-terminated texts whose length is given too.
    std::string text(reinterpret_cast<const char *>(data), size);
    // Cuts at the first zero byte so the length passed on matches the terminated text: "ab", a
    // zero and "c" become 2 bytes.
    text.resize(std::strlen(text.c_str()));
    // Input sizes divisible by 7 get three bytes per text byte, the rest only two spare bytes, so
    // growing conversions also meet a full buffer.
    uint32_t room = size % 7 == 0 ? text.size() * 3 + 1 : text.size() + 2;
    for (CONVERT_FN fn : {ov_gbk_2_utf8_str, ov_big5_2_utf8_str, ov_utf8_2_gbk_str,
                          ov_utf8_2_big5_str, ov_big5_2_gbk_str})
        run(fn, text, room);
    ov_conjecture_code_page(text.c_str());
    if (!text.empty()) {
        std::string out(room, '\0');
        uint32_t out_size = room;
        ov_any_format_to_gbk(text.c_str(), text.size(), out.data(), &out_size);
        out_size = room;
        ov_any_format_to_utf8(text.c_str(), text.size(), out.data(), &out_size);
    }
    return 0;
}
