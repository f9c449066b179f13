// ed2k links from anyone (pages, pasted text): the parser on arbitrary text.
// Nothing may crash, and what it keeps stays within its fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ed2k_link.h"
#include "ov_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    ED2K_LINK link;
    int ret = emule_extract_ed2k_link(text.c_str(), &link);
    if (ov_strlen(link.file_name) > ED2K_NAME_MAX ||
        ov_strlen(link.http_source) > ED2K_HTTP_SOURCE_MAX || link.hash_set_length % 16 != 0 ||
        (ret == 0 && (link.file_size == 0 || link.file_size > ED2K_FILE_SIZE_MAX)))
        abort();
    emule_release_ed2k_link(&link);
    return 0;
}
