// URL parsing, path replacement, percent coding, re-encoding steps and the
// service's play and LAN URLs on arbitrary text.
#include <cstdint>
#include <cstring>
#include <string>

#include "ov_cid.h"
#include "ov_file_name.h"
#include "ov_url.h"
#include "ov_url_code.h"

namespace
{

// file_name and directory point into url.path itself rather than to copies, so they are checked by
// address; null means the part is absent. A part may end exactly at path_end. For host and suffix,
// strnlen reaching the full array size means the terminator is missing.
void check_object(const URL_OBJECT &url)
{
    const char *path_end = url.path + sizeof url.path;
    if (url.file_name != nullptr &&
        (url.file_name < url.path || url.file_name + url.file_name_len > path_end))
        __builtin_trap();
    if (url.directory != nullptr &&
        (url.directory < url.path || url.directory + url.directory_len > path_end))
        __builtin_trap();
    if (strnlen(url.host, sizeof url.host) == sizeof url.host ||
        strnlen(url.suffix, sizeof url.suffix) == sizeof url.suffix)
        __builtin_trap();
}

void codecs(const std::string &text)
{
    // Percent coding turns one byte into at most three, so 3 bytes of text need up to 9 plus the
    // terminator. The _ex calls are given less room on purpose: 10 characters leave the decoder 6
    // bytes, and the encoder has no space for growth.
    std::string out(text.size() * 3 + 1, '\0');
    url_object_decode(text.c_str(), out.data(), out.size());
    url_object_decode_ex(text.c_str(), out.data(), text.size() / 2 + 1);
    url_object_encode(text.c_str(), out.data(), out.size());
    url_object_encode_ex(text.c_str(), out.data(), text.size() + 1);
    url_get_encode_mode(text.c_str(), text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Cuts the text at its first zero byte, so that calls taking a length and calls taking only a
    // C string see the same input: "ab", zero, "cd" becomes 2 characters.
    text.resize(strlen(text.c_str()));
    URL_OBJECT url;
    if (ov_url_to_object(text.c_str(), text.size(), &url) == 0) {
        check_object(url);
        // A copy, because the call below rewrites the array this text comes from. Setting an
        // object's own path again must leave its pointers within bounds.
        std::string path = url.path;
        if (ov_url_object_set_path(&url, path.c_str(), path.size()) == 0)
            check_object(url);
    }
    codecs(text);
    char out[1024];
    url_object_to_noauth_decode_string(text.c_str(), out, sizeof out);
    // url_convert_format carries its progress in step, which therefore starts at 0 and is kept
    // between calls. The cap of 12 ends the loop even if URL_STEP_END never comes.
    uint32_t step = 0;
    for (int i = 0; i < 12 && step != URL_STEP_END; ++i)
        url_convert_format(text.c_str(), text.size(), out, sizeof out, &step);

    uint8_t gcid[CID_SIZE], cid[CID_SIZE];
    uint64_t file_size = 0;
    char name[OV_FILE_NAME_SIZE];
    ov_parse_miravu_vod_url(text.c_str(), text.size(), gcid, cid, &file_size, name);
    ov_get_cid_filesize_from_lan_url(text.c_str(), cid, &file_size);
    ov_check_if_in_nat_url(text.c_str());
    return 0;
}
