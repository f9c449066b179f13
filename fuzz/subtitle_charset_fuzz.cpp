// Charset detection of subtitle files on arbitrary bytes, fed in two blocks
// as a file is read: the name is always a bounded text with a stable type.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "charcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    charcheck *check = charcheck_new();
    if (check == nullptr)
        return 0;
    size_t half = size / 2;
    const char *bytes = reinterpret_cast<const char *>(data);
    if (charcheck_handle_data(check, bytes, half) == 0)
        charcheck_handle_data(check, bytes + half, size - half);
    charcheck_data_end(check);
    const char *name = charcheck_get_charset(check);
    if (strlen(name) > 99)
        __builtin_trap();
    int type = charcheck_get_charsettype(name);
    if (type < 0 || type > 12)
        __builtin_trap();
    charcheck_delete(check);
    return 0;
}
