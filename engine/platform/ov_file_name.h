// Local file names derived from URLs. Name buffers hold OV_FILE_NAME_SIZE
// bytes; a name never holds only dots (it would name a folder), and one that
// cannot be cleaned becomes OV_UNKNOWN_FILE_NAME.
#pragma once

#include <cstdint>

enum : uint32_t { OV_FILE_NAME_SIZE = 504 };

#define OV_UNKNOWN_FILE_NAME "UNKNOWN_FILE_NAME"

// Percent-decodes the name, keeps its last "/"-part when that part is at
// least 3 characters long with the "/", cuts it at the first ";" and appends
// suffix unless the name already ends in it (ignoring case) with a "."-part of
// at least 3 characters. 1 on success; 0 for an empty name or a failed decode.
int32_t ov_decode_file_name(char *name, const char *suffix);
// Replaces the characters a file name may not hold by "_" (in the name and
// in a copy of the suffix) and appends the suffix as ov_decode_file_name does.
int32_t ov_get_valid_name(char *name, const char *suffix);
// The local name for a URL (or for a URL embedded further in text), falling
// back to the host and ".html". 0, or -1 for bad arguments or a text that
// does not parse.
int32_t ov_get_file_name_from_url(const char *text, uint32_t length, char *name);
