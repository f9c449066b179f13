/*
 * Turns values into text and back, wraps array access, identifies the device, builds folder paths
 * and reads raw data, mostly as thin layers over fnd calls. Input that cannot be used ends as an
 * empty optional, a null value or a zero digit. The URL functions build on each other: the
 * dictionary form passes keys and values through the single-string encoder and joins the pairs
 * with the delimiter helper, while the decoder shares its digit conversion with the hex parser.
 */
#include "QZFoundation.h"

#include <cstdio>
#include <regex>

#include "fnd_device.h"
#include "fnd_file_manager.h"
#include "fnd_json.h"
#include "fnd_text.h"

namespace QZString
{

std::string qz_stringWithFileSize(uint64_t bytes)
{
    // Large enough for any input: the greatest uint64_t prints as "17179869184.00G", 15 characters
    // and the terminator.
    char buf[48];
    // The unit changes at 1000 but the divisor is 1024, so 1000 bytes print as 1000 / 1024 = 0.98K
    // and the number stays short. Rounding can still reach four digits: 1023999 bytes are below
    // the limit of 1024000 and print as 1000.00K.
    if (bytes < 1000)
        snprintf(buf, sizeof buf, "%lluB", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000ull * 1024)
        snprintf(buf, sizeof buf, "%.2fK", bytes / 1024.0);
    else if (bytes < 1000ull << 20)
        snprintf(buf, sizeof buf, "%.2fM", bytes / 1048576.0);
    else
        snprintf(buf, sizeof buf, "%.2fG", bytes / 1073741824.0);
    return buf;
}

bool qz_isEmptyString(const std::optional<std::string> &text)
{
    // An empty text has no character outside the set either, so it needs no test of its own.
    return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

std::optional<std::string> qz_stringFromWithRegex(const std::string &text,
                                                  const std::string &pattern)
{
    // The std::regex constructor throws on a malformed pattern and the search may throw on one
    // that is too costly; the catch turns both into no match.
    try {
        std::regex re(pattern);
        std::smatch m;
        if (!std::regex_search(text, m, re))
            return std::nullopt;
        size_t group = re.mark_count() > 0 ? 1 : 0;
        // A group can sit out of a successful match: "(a)|b" finds "b" with group 1 unmatched,
        // which gives none and not an empty text.
        if (!m[group].matched)
            return std::nullopt;
        return m[group].str();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

static unsigned hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

int64_t qz_intValueFromHexString(const std::string &text)
{
    std::string_view digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    // Unsigned arithmetic: a long text wraps instead of overflowing.
    uint64_t value = 0;
    // Each digit moves the earlier ones up by four bits: "1F" goes 0, 1, 1 * 16 + 15 = 31. Beyond
    // 16 digits the leading ones fall out at the top.
    for (char c : digits)
        value = value * 16 + hex_digit(c);
    // Sixteen digits fill all 64 bits, so "ffffffffffffffff" comes back as -1.
    return static_cast<int64_t>(value);
}

std::string qz_stringFromArrayWithDelimiter(const std::vector<std::string> &texts,
                                            const std::string &delimiter)
{
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += delimiter;
        out += texts[i];
    }
    return out;
}

std::string qz_urlEncodedWtihDictionary(const fnd::Dictionary &dictionary)
{
    std::vector<std::string> pairs;
    for (const auto &[key, value] : dictionary)
        if (value.isString())
            pairs.push_back(qz_urlEncodedString(key) + "=" + qz_urlEncodedString(value.asString()));
    return qz_stringFromArrayWithDelimiter(pairs, "&");
}

std::string qz_urlEncodedString(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: isalnum is undefined for negative values other than EOF, and c
    // >> 4 indexes hex below. 0xE4 becomes "%E4" through hex[14] and hex[4].
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> qz_urlDecodedString(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two characters after it stays as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            // "%E4" gives 14 * 16 + 4 = 228 as one raw byte. The step of 2 below and the loop's
            // own increment together pass the whole escape.
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // Checked on the finished text because one character may be spread over several escapes:
    // "%E4%B8%AD" is valid only once all three bytes are there.
    if (!fnd::utf8Valid(out))
        return std::nullopt;
    return out;
}

} // namespace QZString

namespace QZArray
{

fnd::Value objectAtIndexIfNotBeyond(const fnd::Array &array, size_t index)
{
    // A negative number passed as index converts to a huge size_t and so also gives null.
    return index < array.size() ? array[index] : fnd::Value();
}

void addObjectIfNotNil(fnd::Array &array, const fnd::Value &object)
{
    if (!object.isNull())
        array.push_back(object);
}

} // namespace QZArray

namespace QZDevice
{

std::string deviceModelName()
{
    std::string machine = fnd::deviceInfo().machine;
    return machine.empty() ? "DEVICE_UNKNOWN" : machine;
}

int deviceModel()
{
    static const std::pair<const char *, int> kModels[] = {
        {"iPod1", 0},     {"iPod2", 1},     {"iPod3", 2},     {"iPod4", 3},
        {"iPhone1,1", 4}, {"iPhone1,2", 5}, {"iPhone2,1", 6}, {"iPhone3", 7},
        {"iPhone4", 8},   {"iPad1", 9},     {"iPad2", 10},    {"iPad3", 11},
        {"iPad4", 12},    {"iPad2,5", 13},  {"i386", 14},     {"x86_64", 14},
    };
    // The whole name has to match, so "iPad2,6" gives 15 although "iPad2" is listed.
    std::string name = deviceModelName();
    for (const auto &[machine, number] : kModels)
        if (name == machine)
            return number;
    return 15;
}

} // namespace QZDevice

namespace QZFileManager
{

static std::string in(const std::string &folder, const std::optional<std::string> &name)
{
    return name ? fnd::appendPathComponent(folder, *name) : folder;
}

std::string pathInDocuments(const std::optional<std::string> &name)
{
    return in(fnd::documentsDirectory(), name);
}

std::string pathInLibrary(const std::optional<std::string> &name)
{
    return in(fnd::libraryDirectory(), name);
}

std::string pathInLibraryCaches(const std::optional<std::string> &name)
{
    return in(fnd::cachesDirectory(), name);
}

bool createFileAtPath(const std::string &path, const std::string &contents,
                      const fnd::Value &attributes, bool withIntermediateDirectories)
{
    if (withIntermediateDirectories) {
        std::string folder = fnd::deletingLastPathComponent(path);
        // A failure to make the folder is not reported here; it shows in the result of creating
        // the file.
        if (!folder.empty() && !fnd::fileExists(folder))
            fnd::createDirectories(folder);
    }
    // Only a number is taken as the mode; a null attributes value or a mode given as text leaves
    // 0644.
    const fnd::Value &mode = attributes["posixPermissions"];
    return fnd::createFile(path, contents, mode.isNumber() ? unsigned(mode.asUInt()) : 0644);
}

} // namespace QZFileManager

namespace QZData
{

std::optional<std::string> string(const fnd::Data &data)
{
    std::string text(data.begin(), data.end());
    if (!fnd::utf8Valid(text))
        return std::nullopt;
    return text;
}

fnd::Value jsonFormat(const fnd::Data &data)
{
    fnd::Value v;
    std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    // The fresh null value on failure drops whatever the parser may have left in v.
    return fnd::jsonParse(text, &v) ? v : fnd::Value();
}

} // namespace QZData
