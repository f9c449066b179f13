/*
 * Collects helpers for text, calendar parts and device facts, all free functions that keep no
 * state between calls. The text half tests strings, formats byte counts and strips listed words;
 * its two size formatters share size_text and differ only in their format tables. The date
 * functions pick one field of the local calendar date. The device half reads disk figures from the
 * file system holding the documents directory and maps the machine name to a model number, which
 * airPlayMirroringEnable then tests by range.
 */
#include "NBExtensions.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "fnd_device.h"
#include "fnd_file_manager.h"

namespace NBString
{

bool nullForString(const std::optional<std::string> &text)
{
    return !text || text->empty();
}

static bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// With the flag off, a text of blanks counts as filled. With it on, only ASCII white space is
// skipped, so an ideographic space still counts as content.
bool isEmptyString(const std::optional<std::string> &text, bool shouldCleanWhiteSpace)
{
    if (nullForString(text))
        return true;
    if (!shouldCleanWhiteSpace)
        return false;
    for (char c : *text)
        if (!is_white(c))
            return false;
    return true;
}

// The byte form ends at 1000, not 1024, which keeps it to three digits: 1000 divided by 1024 is
// 0.98 and prints as "1.0K". The later steps are true powers of 1024, so 1536 gives "1.5K", or
// "2KB" without decimals. Each entry of formats must take exactly one double.
static std::string size_text(uint64_t size, const char *const formats[4])
{
    char text[64];
    const double kib = 1024.0, mib = kib * 1024, gib = mib * 1024, tib = gib * 1024;
    if (size < 1000)
        std::snprintf(text, sizeof(text), "%lluB", static_cast<unsigned long long>(size));
    else if (size < 1048576ull)
        std::snprintf(text, sizeof(text), formats[0], static_cast<double>(size) / kib);
    else if (size < 1073741824ull)
        std::snprintf(text, sizeof(text), formats[1], static_cast<double>(size) / mib);
    else if (size < (1ull << 40))
        std::snprintf(text, sizeof(text), formats[2], static_cast<double>(size) / gib);
    else
        std::snprintf(text, sizeof(text), formats[3], static_cast<double>(size) / tib);
    return text;
}

std::string nb_stringWithFileSize(uint64_t size)
{
    static const char *const formats[4] = {"%.1fK", "%.1fM", "%.1fG", "%.1fT"};
    return size_text(size, formats);
}

std::string nb_NoDecimalsStrWithFileSize(uint64_t size)
{
    static const char *const formats[4] = {"%.0fKB", "%.0fMB", "%.0fGB", "%.0fTB"};
    return size_text(size, formats);
}

// The code points of UTF-8 text; a byte that starts no valid sequence
// counts as a code point of its own value.
template <typename Visit> static bool any_code_point(const std::string &text, Visit visit)
{
    size_t i = 0, n = text.size();
    while (i < n) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        int len = c < 0x80             ? 1
                  : (c & 0xE0) == 0xC0 ? 2
                  : (c & 0xF0) == 0xE0 ? 3
                  : (c & 0xF8) == 0xF0 ? 4
                                       : 0;
        // The lead byte gives its low bits and each following byte adds six: C3 A9 starts as 3 and
        // becomes 3 << 6 | 0x29, which is E9.
        uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : len == 4 ? c & 0x07 : c;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            uint8_t cc = static_cast<uint8_t>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = cp << 6 | (cc & 0x3F);
        }
        // Only the one byte is consumed, so the bytes after a broken lead are examined again as
        // possible starts.
        if (!ok) {
            cp = c;
            len = 1;
        }
        if (visit(cp))
            return true;
        i += len;
    }
    return false;
}

// The test is by range, not by script: "é" (U+00E9) answers true just as "中" (U+4E2D) does, while
// ASCII text answers false.
bool containChineseWord(const std::string &text)
{
    // Every code point above U+00E0 has a UTF-16 code unit above 224
    // (itself, or its surrogates).
    return any_code_point(text, [](uint32_t cp) { return cp > 0xE0; });
}

bool containCapitalWord(const std::string &text)
{
    for (char c : text)
        if (c >= 'A' && c <= 'Z')
            return true;
    return false;
}

bool containBlankSpace(const std::string &text)
{
    return text.find(' ') != std::string::npos;
}

bool legalStrURL(const std::string &text)
{
    size_t first = text.find('.');
    // A dot was found, so the text is not empty and back() is valid. "a.b" passes; ".com" and "a."
    // do not.
    return first != std::string::npos && first > 0 && text.back() != '.';
}

bool isLegalURL(const std::string &text)
{
    size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A scheme starts with a letter and goes on with letters, digits, plus, minus or dot.
    if (!alpha(text[0]))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    size_t host = colon + 3;
    size_t end = text.find_first_of("/?#", host);
    std::string authority =
        text.substr(host, end == std::string::npos ? std::string::npos : end - host);
    // User information is dropped before the port is looked for, since it may hold a colon itself:
    // "user:pw@host:80" becomes "host:80".
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    size_t port = authority.find(':');
    return port != 0 && !authority.empty();
}

std::string filterWebString(const std::string &text, const fnd::Value &list)
{
    // The lists hold tags that contain one another ("[site]" and "site",
    // "[site]." and "[site]"): the longer text goes first, whatever its
    // place in the list, so that a tag is removed whole instead of leaving
    // its brackets or its dot behind. Equal lengths keep the list's order.
    std::vector<const std::string *> needles;
    // An empty needle would match at every position without removing anything, and the loop below
    // would never end.
    for (const fnd::Value &item : list.asArray())
        if (item.isString() && !item.asString().empty())
            needles.push_back(&item.asString());
    std::stable_sort(needles.begin(), needles.end(),
                     [](const std::string *a, const std::string *b) { return a->size() > b->size(); });
    // Each search resumes at the cut, so a match that the cut creates further left is not seen:
    // taking "ab" out of "aabb" leaves "ab".
    std::string out = text;
    for (const std::string *needle : needles)
        for (size_t at = out.find(*needle); at != std::string::npos; at = out.find(*needle, at))
            out.erase(at, needle->size());
    return out;
}

} // namespace NBString

namespace NBDate
{

static std::string part(int64_t time, int which)
{
    time_t t = static_cast<time_t>(time);
    struct tm local;
    if (!localtime_r(&t, &local))
        return "";
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become "2024" and "3". Nothing is
    // padded, and a time that cannot be converted gives an empty text above.
    int value = which == 0 ? local.tm_year + 1900 : which == 1 ? local.tm_mon + 1 : local.tm_mday;
    return std::to_string(value);
}

std::string year(int64_t time)
{
    return part(time, 0);
}

std::string month(int64_t time)
{
    return part(time, 1);
}

std::string day(int64_t time)
{
    return part(time, 2);
}

} // namespace NBDate

namespace NBDevice
{

static bool documents_fs(struct statvfs *st)
{
    return statvfs(fnd::documentsDirectory().c_str(), st) == 0;
}

// The platform reports these figures as numbers that pass through a float.
static uint64_t through_float(unsigned long long bytes)
{
    // A float keeps 24 significant bits, so larger figures get rounded: 16777217 comes out as
    // 16777216.
    return static_cast<uint64_t>(static_cast<float>(bytes));
}

uint64_t getTotalDiskSpace()
{
    struct statvfs st;
    // The block count is widened before the multiplication so that the product is formed in 64
    // bits. A failed query reads as 0.
    return documents_fs(&st)
               ? through_float(static_cast<unsigned long long>(st.f_blocks) * st.f_frsize)
               : 0;
}

uint64_t getFreeDiskSpace()
{
    struct statvfs st;
    // f_bavail counts the blocks open to unprivileged processes, which can be fewer than all free
    // ones.
    return documents_fs(&st)
               ? through_float(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize)
               : 0;
}

// Names whose family splits into several models need the exact table: "iPad2,4" is 51 but
// "iPad2,5" is 53. The prefix table covers families with one number, so "iPhone3,1" gives 33. An
// unknown name gives 0, the same as "i386".
int enumDeviceModelForMachine(const std::string &machine)
{
    struct Whole {
        const char *name;
        int model;
    };
    static const Whole kWhole[] = {
        {"i386", 0},     {"x86_64", 0},   {"iPod1,1", 10},   {"iPod2,1", 11},   {"iPod3,1", 12},
        {"iPod4,1", 13}, {"iPod5,1", 14}, {"iPhone1,1", 30}, {"iPhone1,2", 31}, {"iPhone2,1", 32},
        {"iPad2,1", 51}, {"iPad2,2", 51}, {"iPad2,3", 51},   {"iPad2,4", 51},   {"iPad3,1", 52},
        {"iPad3,2", 52}, {"iPad3,3", 52}, {"iPad2,5", 53},   {"iPad2,6", 53},   {"iPad2,7", 53},
        {"iPad3,4", 54}, {"iPad3,5", 54}, {"iPad3,6", 54},
    };
    static const Whole kPrefix[] = {
        {"iPhone3", 33}, {"iPhone4", 34}, {"iPhone5", 35}, {"iPad1", 50}};
    for (const auto &w : kWhole)
        if (machine == w.name)
            return w.model;
    for (const auto &p : kPrefix)
        if (machine.starts_with(p.name))
            return p.model;
    return 0;
}

int enumDeviceModel()
{
    return enumDeviceModelForMachine(fnd::deviceInfo().machine);
}

bool systemVersionBeyondSeven()
{
    // strtod stops at the second dot, so "7.1.2" reads as 7.1 and passes, as does plain "7.0".
    // Text without a leading number reads as 0 and fails.
    return std::strtod(fnd::deviceInfo().systemVersion.c_str(), nullptr) >= 7;
}

bool airPlayMirroringEnable()
{
    int m = enumDeviceModel();
    // This lists the models to refuse, so a number newly added to the tables outside these ranges
    // is accepted. 33 is refused and 34 accepted; an unknown machine, being 0, is refused.
    return !(m == 0 || (m >= 10 && m <= 13) || (m >= 30 && m <= 33) || m == 50);
}

} // namespace NBDevice
