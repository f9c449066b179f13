// Reference model of the engine formatter for tests and the fuzz target. The
// text of each conversion comes from glibc's snprintf; the model then applies
// the engine's documented differences: upper-case hexadecimal, 32-bit %ld/%lu,
// a null %s printing nothing, numbers cut to their lowest digits (a negative
// one keeps its "-" and needs room for a digit), and the count written as the
// result. Calls are built with arguments of exactly the converted types.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ov_format.h"

namespace format_model
{

enum kind { LITERAL, S32, L32, U32, LU32, HEX, HEX_UP, S64, U64, STR };

struct piece {
    kind k;
    std::string text; // literal text, or the %s argument
    bool null_string;
    uint64_t bits; // the numeric argument
};

inline const char *spec_of(kind k)
{
    static const char *const specs[] = {"",   "%d", "%ld",  "%u",   "%lu",
                                        "%x", "%X", "%lld", "%llu", "%s"};
    return specs[k];
}

inline std::string format_of(const std::vector<piece> &pieces)
{
    std::string f;
    for (const piece &p : pieces)
        f += p.k == LITERAL ? p.text : spec_of(p.k);
    return f;
}

// The full text of one conversion, from glibc.
inline std::string glibc_text(const piece &p)
{
    char tmp[64];
    switch (p.k) {
    case S32:
    case L32:
        std::snprintf(tmp, sizeof tmp, "%d", static_cast<int32_t>(p.bits));
        break;
    case U32:
    case LU32:
        std::snprintf(tmp, sizeof tmp, "%u", static_cast<uint32_t>(p.bits));
        break;
    case HEX:
    case HEX_UP:
        std::snprintf(tmp, sizeof tmp, "%X", static_cast<uint32_t>(p.bits));
        break;
    case S64:
        std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(p.bits));
        break;
    case U64:
        std::snprintf(tmp, sizeof tmp, "%llu", static_cast<unsigned long long>(p.bits));
        break;
    default:
        return "";
    }
    return tmp;
}

// Literal text is printed as it stands: the generators only make "%" runs
// that the engine prints literally.
inline std::string expected(const std::vector<piece> &pieces, uint32_t size)
{
    if (size == 0)
        return "";
    std::string out;
    size_t cap = size - 1;
    for (const piece &p : pieces) {
        size_t room = cap - out.size();
        if (p.k == LITERAL || p.k == STR) {
            if (!(p.k == STR && p.null_string))
                out += p.text.substr(0, room);
            continue;
        }
        std::string t = glibc_text(p);
        bool negative = t[0] == '-';
        std::string digits = negative ? t.substr(1) : t;
        if (negative) {
            if (room < 2)
                continue;
            out += '-';
            --room;
        }
        out += digits.substr(digits.size() - std::min(room, digits.size()));
    }
    return out;
}

// Calls ov_snprintf with one argument of the converted type per conversion
// (at most max_args of them).
constexpr int max_args = 4;

template <typename... Args>
int call(char *buf, uint32_t size, const char *fmt, const piece *p, const piece *end, Args... args)
{
    while (p != end && p->k == LITERAL)
        ++p;
    if (p == end)
        return ov_snprintf(buf, size, fmt, args...);
    if constexpr (sizeof...(Args) < max_args) {
        const piece *next = p + 1;
        switch (p->k) {
        case S32:
        case L32:
            return call(buf, size, fmt, next, end, args..., static_cast<int32_t>(p->bits));
        case U32:
        case LU32:
        case HEX:
        case HEX_UP:
            return call(buf, size, fmt, next, end, args..., static_cast<uint32_t>(p->bits));
        case S64:
            return call(buf, size, fmt, next, end, args..., static_cast<long long>(p->bits));
        case U64:
            return call(buf, size, fmt, next, end, args...,
                        static_cast<unsigned long long>(p->bits));
        case STR:
            return call(buf, size, fmt, next, end, args...,
                        p->null_string ? static_cast<const char *>(nullptr) : p->text.c_str());
        case LITERAL:
            break;
        }
    }
    return -1; // more conversions than the model supports
}

inline int run(const std::vector<piece> &pieces, char *buf, uint32_t size)
{
    std::string fmt = format_of(pieces);
    return call(buf, size, fmt.c_str(), pieces.data(), pieces.data() + pieces.size());
}

// Literal texts that the engine prints unchanged, unsupported "%" runs among
// them. None ends in "%", so the conversion that follows stays intact.
inline const char *const literal_samples[] = {"a",    "xyz",  " = ", "%q", "%l!", "%lx",
                                              "%llx", "%llq", "%5",  "%-", "%.",  "\t\n"};

} // namespace format_model
