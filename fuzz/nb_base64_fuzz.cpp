// The application's lenient Base64 decoders on arbitrary text: the bytes
// they give re-encode to a text that decodes to the same bytes, the UTF-8
// form answers only valid UTF-8, and the fixed form never reads or writes
// past its 1024-byte buffer.
#include <cstdint>
#include <string>

#include "QZCommonKitsNB.h"
#include "fnd_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    fnd::Data bytes = QZCommonKitsNB::base64DecodeBytes(text);
    if (bytes.size() > size)
        __builtin_trap();
    if (QZCommonKitsNB::base64DecodeBytes(QZCommonKitsNB::base64Encode(bytes)) != bytes)
        __builtin_trap();
    auto utf8 = QZCommonKitsNB::base64Decode(text);
    if (utf8 && (!fnd::utf8Valid(*utf8) || utf8->size() != bytes.size()))
        __builtin_trap();
    auto fixed = QZCommonKitsNB::base64DecodeFixed(text);
    if (fixed && fixed->size() > 4 * 1023)
        __builtin_trap();
    return 0;
}
