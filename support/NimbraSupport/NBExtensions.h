// Small shared extensions: text tests and size texts, bounds-safe list
// access, date parts and device facts.
// No state; each runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd_value.h"

namespace NBString
{

// True for none or "".
bool nullForString(const std::optional<std::string> &text);
// True for none or ""; with clean also when only white space and line
// ends are left after trimming.
bool isEmptyString(const std::optional<std::string> &text, bool shouldCleanWhiteSpace = true);
// "999B", "1.0K", "1.0M", "1.0G", "1.0T" (one decimal, steps of 1024).
std::string nb_stringWithFileSize(uint64_t size);
// The same without decimals and with "KB", "MB", "GB", "TB".
std::string nb_NoDecimalsStrWithFileSize(uint64_t size);
// A UTF-16 code unit above 0xE0 (Chinese text, and accented Latin letters above "à").
bool containChineseWord(const std::string &text);
bool containCapitalWord(const std::string &text);
// A space character (tabs and line ends do not count).
bool containBlankSpace(const std::string &text);
// At least two "."-separated parts, the first and the last not empty.
bool legalStrURL(const std::string &text);
// A URL with a scheme and a host.
bool isLegalURL(const std::string &text);
// The text with every occurrence of each listed text removed, longer texts
// first (a tag that holds another goes whole); elements that are not texts
// are skipped.
std::string filterWebString(const std::string &text, const fnd::Value &list);

} // namespace NBString

namespace SafeArray
{

// None for an empty list, the element at index when it is below the
// count, else the first element.
template <typename T> std::optional<T> objAtIndex(const std::vector<T> &array, size_t index)
{
    if (array.empty())
        return std::nullopt;
    return index < array.size() ? array[index] : array.front();
}

// The same for a list held by a shared reference (the records' lists);
// none for no list.
template <typename T>
std::optional<T> objAtIndex(const std::shared_ptr<std::vector<T>> &array, size_t index)
{
    if (!array)
        return std::nullopt;
    return objAtIndex(*array, index);
}

} // namespace SafeArray

namespace NBDate
{

// Parts of a Unix time in the device's time zone, as decimal text.
std::string year(int64_t time);
std::string month(int64_t time);
std::string day(int64_t time);

} // namespace NBDate

namespace NBDevice
{

// Total and free bytes of the file system holding the documents folder,
// read through a single-precision float as the platform reports them
// (exact to about seven digits); 0 when unknown.
uint64_t getTotalDiskSpace();
uint64_t getFreeDiskSpace();
// The model number of the configured machine name (0 for names not listed).
int enumDeviceModel();
int enumDeviceModelForMachine(const std::string &machine);
// The system version text read as a number is 7 or more.
bool systemVersionBeyondSeven();
// False on the models that cannot mirror (0, 10 to 13, 30 to 33, 50).
bool airPlayMirroringEnable();

} // namespace NBDevice
