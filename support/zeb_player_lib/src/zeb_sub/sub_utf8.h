// Turning a subtitle file in a legacy charset into a UTF-8 copy before the
// text reader parses it: the charset detector names the charset, glibc
// iconv converts.
#pragma once

#include <cstddef>

enum : size_t {
    SUB_UTF8_MAX_FILE = 5242880, // larger files are not converted
    SUB_UTF8_CHUNK = 65536,      // bytes fed to the detector at a time
    SUB_ICONV_SCRATCH = 32767,
};

// Converts the source into the file named by destination (a 1024-byte
// buffer) when its charset needs it; a file that needs no conversion makes
// destination the source path. True when destination names a UTF-8 (or
// untouched) file; on failure destination starts with four zero bytes.
bool file_any_format_to_utf8(const char *source, char *destination);

// Converts input from one charset to another into output, whose size goes
// in through *output_length and the bytes written come out (output beyond
// its size is lost). Invalid input bytes are skipped; a sequence cut off at
// the end fails. 0, or -1 with errno kept.
int iconv_string(const char *from, const char *to, const char *input, size_t input_length,
                 char *output, size_t *output_length);
