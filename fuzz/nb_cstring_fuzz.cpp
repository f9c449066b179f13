// Zero-terminated bytes of any charset read as text: UTF-8 passes through
// unchanged, anything else is GB18030 converted to valid UTF-8, or nothing.
#include <cstdint>
#include <cstring>
#include <string>

#include "QZCommonKitsNB.h"
#include "fnd_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    auto text = QZCommonKitsNB::stringByCString_NB(bytes.c_str());
    std::string cut(bytes.c_str());
    if (fnd::utf8Valid(cut) && text != cut)
        __builtin_trap();
    if (text && !fnd::utf8Valid(*text))
        __builtin_trap();
    return 0;
}
