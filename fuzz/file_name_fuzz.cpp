// File names derived from arbitrary URLs and names: always a zero-terminated
// name that fits its buffer and never only dots.
#include <cstdint>
#include <cstring>
#include <string>

#include "ov_file_name.h"

namespace
{

void check_name(const char *name)
{
    size_t len = strnlen(name, OV_FILE_NAME_SIZE);
    if (len == OV_FILE_NAME_SIZE || name[strspn(name, ".")] == 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));
    char name[OV_FILE_NAME_SIZE];
    if (ov_get_file_name_from_url(text.c_str(), text.size(), name) == 0)
        check_name(name);

    // The first bytes (up to a "|") name a suffix, the rest a file name.
    size_t bar = text.find('|');
    std::string suffix = bar == std::string::npos ? ".mp4" : text.substr(0, bar % 20);
    std::string raw = bar == std::string::npos ? text : text.substr(bar + 1);
    raw.resize(raw.size() < OV_FILE_NAME_SIZE - 1 ? raw.size() : OV_FILE_NAME_SIZE - 1);
    std::memcpy(name, raw.c_str(), raw.size() + 1);
    if (ov_decode_file_name(name, suffix.c_str()) == 1)
        check_name(name);
    std::memcpy(name, raw.c_str(), raw.size() + 1);
    ov_get_valid_name(name, suffix.c_str());
    check_name(name);
    return 0;
}
