// Link kinds, file names, magnet and ed2k parsing, wrapped links, base64 and
// size texts on arbitrary text: no crash, no overrun, names always bounded.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "em_link.h"

namespace
{

void check_name(const char *name)
{
    // strnlen returns the full room only when no terminator lies within it, so the longest
    // accepted name is EM_FILE_NAME_SIZE - 1 bytes.
    if (name != nullptr && strnlen(name, EM_FILE_NAME_SIZE) == EM_FILE_NAME_SIZE)
        __builtin_trap();
}

void kinds(const std::string &text)
{
    int32_t kind = em_get_url_type(text.c_str());
    if (kind < EM_URL_NONE || kind > EM_URL_RELATIVE_TORRENT)
        __builtin_trap();
    em_is_url_downloadable(text.c_str());
    for (int32_t scheme = 0; scheme < static_cast<int32_t>(EM_SCHEME_COUNT); ++scheme) {
        // em_is_downloadable_url takes writable text, so each scheme starts from a fresh copy and
        // cannot see changes made for the one before.
        std::string copy = text;
        em_is_downloadable_url(copy.data(), scheme);
        em_is_legal_url(text.c_str(), scheme);
    }
    em_get_file_type(text.c_str());
    em_filesize_str_to_u64(text.c_str());
}

void names(const std::string &text)
{
    check_name(em_get_file_name_from_url(text.c_str(), static_cast<uint32_t>(text.size())));
    check_name(em_parse_ed2k_url(text.c_str()));
    uint8_t hash[EM_INFO_HASH_SIZE];
    char name[EM_FILE_NAME_SIZE];
    uint64_t size = 0;
    if (em_parse_magnet_url(text.c_str(), hash, name, &size) == 0)
        check_name(name);
    // Four characters carry three bytes: 10 characters give 7, plus 3 spare. The spare bytes also
    // keep the buffer non-empty for empty text.
    std::vector<uint8_t> out(text.size() * 3 / 4 + 3);
    em_base64_decode(text.c_str(), static_cast<uint32_t>(text.size()), out.data(),
                     static_cast<uint32_t>(out.size()));
}

void repairs(const std::string &text)
{
    std::string copy = text;
    em_clear_commas(copy.data());
    // Restores the text, since em_clear_commas works in place and em_replace_7c must see the
    // original input.
    copy = text;
    em_replace_7c(copy.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Cuts at the first zero byte, so the lengths passed on agree with what C string readers see:
    // "ab", zero, "cd" becomes 2 characters.
    text.resize(strlen(text.c_str()));
    kinds(text);
    names(text);
    repairs(text);
    return 0;
}
