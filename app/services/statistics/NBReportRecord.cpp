/*
 * Keeps the fields of one report in an ordered string map and supplies the text helpers that fill
 * and encode them. The maker writes into its record until a missing value sets its stop flag,
 * after which neither a field nor the begin time is stored. Escaping works on bytes, cutting on
 * UTF-8 characters.
 */
#include "NBReportRecord.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string NBReportRecord::key(int n)
{
    return n == 0 ? "u" : "u" + std::to_string(n);
}

NBText NBReportRecord::get(const std::string &key) const
{
    auto it = values_.find(key);
    return it == values_.end() ? NBText() : NBText(it->second);
}

void NBReportRecord::set(const std::string &key, NBText value)
{
    if (value)
        values_[key] = std::move(*value);
    else
        values_.erase(key);
}

size_t NBReportRecord::count() const
{
    return values_.size() + (actionBeginTime ? 1 : 0) + (vaveriIndex ? 1 : 0) +
           (vaveriIsInBt ? 1 : 0);
}

NBReportMaker &NBReportMaker::add(int n, NBText value)
{
    if (!value)
        stopped_ = true;
    if (!stopped_)
        record_.set(n, std::move(value));
    return *this;
}

NBReportMaker &NBReportMaker::begin(double seconds)
{
    if (!stopped_)
        record_.actionBeginTime = seconds;
    return *this;
}

namespace NBReportText
{

std::string format(const char *fmt, ...)
{
    char small[128];
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so the second pass, for a text of 128 bytes or more, needs
    // this copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof(small)) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

static std::string percent_escape(const std::string &text, bool percent_too)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The comparison with 0x20 also settles a zero byte, which strchr would otherwise find as
        // the end of its list. Byte 0xE5 splits into 14 and 5 and becomes %E5.
        bool unsafe = c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr ||
                      (percent_too && c == '%');
        if (unsafe) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string urlSafe(const std::string &text)
{
    return percent_escape(text, false);
}

std::string escaped(const std::string &text)
{
    return percent_escape(text, true);
}

std::string cut(const std::string &text)
{
    if (text.size() <= 254)
        return text;
    // 84 characters: stop before the lead byte of the 85th.
    size_t chars = 0, i = 0;
    // Continuation bytes (10xxxxxx) are not counted, so valid UTF-8 is not split inside a
    // character: 300 ASCII bytes are cut to 84, 100 characters of three bytes each to 252 bytes.
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == 84)
            break;
    }
    return text.substr(0, i);
}

std::string extension(const NBText &name)
{
    if (!name)
        return "";
    std::string last = name->substr(name->find_last_of('/') + 1);
    size_t dot = last.find_last_of('.');
    return dot == std::string::npos ? "" : last.substr(dot + 1);
}

} // namespace NBReportText
