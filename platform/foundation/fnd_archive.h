// Keyed archives: a Value as a file of our own format (typed JSON), which
// unlike plain JSON keeps data, dates, errors and the integer kinds. Every
// value is a pair [tag, content]: "n" null, "b" bool, "i" signed, "u"
// unsigned, "f" double (non-finite as text), "s" text, "d" data (base64),
// "t" date (seconds since 1970), "a" array, "m" dictionary, "e" error
// [domain, code, message]. Objects cannot be archived.
#pragma once

#include <string>
#include <string_view>

#include "fnd_file_manager.h"
#include "fnd_value.h"

namespace fnd
{

bool archiveEncode(const Value &value, std::string *out);
bool archiveDecode(std::string_view text, Value *out);

// Writes the archive of value to path atomically with the given mode.
bool archiveWriteFile(const Value &value, const std::string &path, unsigned mode = 0600,
                      WriteDurability durability = WriteDurability::Stored);
// Reads an archive file; false when it is absent or not a valid archive.
bool archiveReadFile(const std::string &path, Value *out);

std::string base64Encode(const Data &data);
bool base64Decode(std::string_view text, Data *out);

} // namespace fnd
