// The framework's extensions of strings, arrays, the file manager, data and
// the device, grouped by the class they extend. Stateless; every function
// may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fnd_value.h"

namespace QZString
{

// "999B", "0.98K", "1.00M", "1.00G": thresholds of 1000 units, steps of 1024.
std::string qz_stringWithFileSize(uint64_t bytes);
// True for none, "" or only tabs, line feeds, carriage returns and spaces.
bool qz_isEmptyString(const std::optional<std::string> &text);
// The first match's group 1 (the whole match without groups); none when
// nothing matches or the pattern is not valid.
std::optional<std::string> qz_stringFromWithRegex(const std::string &text,
                                                  const std::string &pattern);
// Hexadecimal text ("0x" optional, any case); a character that is not a
// hex digit counts as 0 and keeps its position.
int64_t qz_intValueFromHexString(const std::string &text);
std::string qz_stringFromArrayWithDelimiter(const std::vector<std::string> &texts,
                                            const std::string &delimiter);
// "k=v&k2=v2" with keys and values percent-encoded, in the dictionary's key
// order; values that are not texts are skipped.
std::string qz_urlEncodedWtihDictionary(const fnd::Dictionary &dictionary);
// Every byte except letters, digits and "-._~" as %XX.
std::string qz_urlEncodedString(const std::string &text);
// %XX escapes decoded ("+" stays); none when the result is not UTF-8.
std::optional<std::string> qz_urlDecodedString(const std::string &text);

} // namespace QZString

namespace QZArray
{

// The element, or null when index is beyond the end.
fnd::Value objectAtIndexIfNotBeyond(const fnd::Array &array, size_t index);
void addObjectIfNotNil(fnd::Array &array, const fnd::Value &object);

} // namespace QZArray

namespace QZDevice
{

// The hardware machine name, or "DEVICE_UNKNOWN" when the system gives none.
std::string deviceModelName();
// The model number of the machine name (15 for any name not listed).
int deviceModel();

} // namespace QZDevice

namespace QZFileManager
{

std::string pathInDocuments(const std::optional<std::string> &name = std::nullopt);
std::string pathInLibrary(const std::optional<std::string> &name = std::nullopt);
std::string pathInLibraryCaches(const std::optional<std::string> &name = std::nullopt);
// Creates the file with contents; with withIntermediateDirectories the
// folder part of path (before its last "/") is made first with every
// missing folder. attributes may carry "posixPermissions" (the file's mode).
bool createFileAtPath(const std::string &path, const std::string &contents,
                      const fnd::Value &attributes, bool withIntermediateDirectories);

} // namespace QZFileManager

namespace QZData
{

// The data as UTF-8 text; none when it is not valid UTF-8.
std::optional<std::string> string(const fnd::Data &data);
// The data parsed as JSON (dictionary, array or single value); null when it
// is not JSON.
fnd::Value jsonFormat(const fnd::Data &data);

} // namespace QZData
