/*
 * Makes a subtitle file available as UTF-8. The whole file is first run through the charset
 * detector, and the result picks an iconv source charset or none. With one, the text is converted
 * in memory and written to the path in destination; with none, destination is overwritten with the
 * source path, so the caller opens whatever destination names afterwards. iconv_string does the
 * conversion and can be used by itself.
 */
#include "sub_utf8.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charcheck.h"
#include "zeb_subtitle_types.h"

namespace
{

// The iconv source charset for a detected one; null when the text is used
// as it is (UTF-8, ASCII, unknown and the single-byte and Japanese and
// Korean charsets).
const char *source_charset(int type, const char *name)
{
    switch (type) {
    case CHARSET_TYPE_BIG5:
        return "BIG-5";
    case CHARSET_TYPE_GB18030:
        // GB18030 extends GBK; glibc has no HZ, which stays with GBK.
        return strcmp(name, "HZ-GB-2312") == 0 ? "GBK" : "GB18030";
    // The returned pointer is the caller's own name buffer, so that must outlive the result.
    case CHARSET_TYPE_ISO2022:
        return name; // each ISO-2022 variant by its own name
    // Without a stated byte order, iconv takes it from the byte order mark.
    case CHARSET_TYPE_UTF16:
        return "UTF-16";
    default:
        return nullptr;
    }
}

// The detected charset type of the whole file, or -1 when the detector fails.
int detect_type(FILE *file, const char **name_out, char *name, size_t size)
{
    charcheck *check = charcheck_new();
    char *chunk = static_cast<char *>(malloc(SUB_UTF8_CHUNK));
    int type = -1;
    if (check != nullptr && chunk != nullptr) {
        size_t n;
        bool failed = false;
        while (!failed && (n = fread(chunk, 1, SUB_UTF8_CHUNK, file)) > 0)
            failed = charcheck_handle_data(check, chunk, n) != 0;
        // fread returns 0 at the end and on an error alike; ferror tells them apart, so a
        // half-read file yields no charset.
        if (!failed && !ferror(file)) {
            charcheck_data_end(check);
            // Copied out because the detector is deleted before the name is used.
            snprintf(name, size, "%s", charcheck_get_charset(check));
            type = charcheck_get_charsettype(name);
            *name_out = name;
        }
    }
    free(chunk);
    charcheck_delete(check);
    return type;
}

bool write_file(const char *path, const char *data, size_t n)
{
    FILE *file = fopen(path, "wb");
    if (file == nullptr)
        return false;
    bool ok = fwrite(data, 1, n, file) == n;
    // fclose comes first so that it runs even after a short write; its result counts because
    // buffered data may fail only then.
    return fclose(file) == 0 && ok;
}

// Converts the whole file into the destination file.
bool convert_file(FILE *file, size_t size, const char *from, const char *destination)
{
    char *input = static_cast<char *>(malloc(size));
    // A UTF-8 character takes at most four bytes, so four per input byte leave enough room.
    size_t out_size = 4 * size;
    char *output = static_cast<char *>(malloc(out_size));
    bool ok = input != nullptr && output != nullptr && fseeko(file, 0, SEEK_SET) == 0;
    if (ok) {
        size_t n = fread(input, 1, size, file);
        ok = iconv_string(from, "UTF-8", input, n, output, &out_size) == 0 &&
             write_file(destination, output, out_size);
    }
    free(input);
    free(output);
    return ok;
}

bool to_utf8(const char *source, char *destination)
{
    FILE *file = fopen(source, "rb");
    if (file == nullptr)
        return false;
    struct closer {
        FILE *f;
        ~closer() { fclose(f); }
    } close_at_return{file};
    off_t size;
    if (fseeko(file, 0, SEEK_END) != 0 || (size = ftello(file)) < 0 ||
        static_cast<uint64_t>(size) > SUB_UTF8_MAX_FILE || fseeko(file, 0, SEEK_SET) != 0)
        return false;
    char name[100];
    const char *detected = "";
    int type = detect_type(file, &detected, name, sizeof(name));
    if (type < 0)
        return false;
    const char *from = source_charset(type, detected);
    // Here destination must hold ZEB_SUBTITLE_PATH_SIZE bytes, terminator included. memmove allows
    // both paths to share a buffer.
    if (from == nullptr) {
        size_t n = strlen(source);
        if (n >= ZEB_SUBTITLE_PATH_SIZE)
            return false;
        memmove(destination, source, n + 1);
        return true;
    }
    return convert_file(file, static_cast<size_t>(size), from, destination);
}

} // namespace

bool file_any_format_to_utf8(const char *source, char *destination)
{
    if (source != nullptr && destination != nullptr && to_utf8(source, destination))
        return true;
    // Leaves an empty path after a failure; destination needs at least four bytes.
    if (destination != nullptr)
        memset(destination, 0, 4);
    return false;
}

int iconv_string(const char *from, const char *to, const char *input, size_t input_length,
                 char *output, size_t *output_length)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    char scratch[SUB_ICONV_SCRATCH];
    size_t written = 0, room = *output_length;
    // Output beyond the caller's room is dropped without an error.
    auto keep = [&](const char *end) {
        size_t n = static_cast<size_t>(end - scratch);
        n = n < room - written ? n : room - written;
        memcpy(output + written, scratch, n);
        written += n;
    };
    char *in = const_cast<char *>(input);
    size_t left = input_length;
    int result = 0, error = 0;
    while (left > 0) {
        char *out = scratch;
        size_t out_left = sizeof(scratch);
        size_t rc = iconv(cd, &in, &left, &out, &out_left);
        keep(out);
        // E2BIG means that scratch is full, and keep has just emptied it, so the conversion goes
        // on where it stopped.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // Skips one byte of an invalid sequence and tries again from the next.
        if (errno == EILSEQ) {
            ++in;
            --left;
            continue;
        }
        error = errno; // EINVAL: a sequence cut off at the end
        result = -1;
        break;
    }
    if (result == 0) {
        // A null input makes iconv write the closing shift sequence that stateful target charsets
        // need.
        char *out = scratch;
        size_t out_left = sizeof(scratch);
        iconv(cd, nullptr, nullptr, &out, &out_left);
        keep(out);
    }
    iconv_close(cd);
    *output_length = written;
    // Set again because iconv_close may have changed errno. What was converted before the error is
    // still in output, with its length.
    if (result != 0)
        errno = error;
    return result;
}
