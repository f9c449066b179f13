/*
 * Converts a Value to typed JSON text and back. Encoding runs to_typed over the whole tree and
 * hands the result to jsonWrite; decoding runs jsonParse and then from_typed, with bytes carried
 * as base64 in both directions. The two converters must agree on every tag and on the form of its
 * content, or existing archives stop loading. The file functions put whole-file reading and atomic
 * writing around these steps.
 */
#include "fnd_archive.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fnd_file_manager.h"
#include "fnd_json.h"

namespace fnd
{

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four 6-bit digits, highest first: "Man" becomes
// "TWFu".
std::string base64Encode(const Data &data)
{
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(kB64[(n >> s) & 63]);
    }
    size_t rest = data.size() - i;
    // One byte left gives two digits and "==", two bytes give three digits and "=". The missing
    // bytes count as zero bits: the single byte 0x4d becomes "TQ==".
    if (rest) {
        uint32_t n = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
        out.push_back(kB64[(n >> 18) & 63]);
        out.push_back(kB64[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kB64[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Strict: the length must be a multiple of four, and line breaks or spaces are refused. Empty text
// gives empty data. out is assigned only on success.
bool base64Decode(std::string_view text, Data *out)
{
    if (text.size() % 4)
        return false;
    Data data;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // strchr also finds the terminating zero of kB64, so a zero character has to be ruled
            // out first.
            const char *p = c ? strchr(kB64, c) : nullptr;
            // Padding counts only in the last two places of the final group. The shift keeps the
            // earlier digits in position, and the pad test below refuses a digit after it, as in
            // "TQ=A".
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                n <<= 6;
                continue;
            }
            if (!p || pad)
                return false;
            n = n << 6 | static_cast<uint32_t>(p - kB64);
        }
        // Each '=' drops one byte from the end: "TQ==" has pad 2 and yields only 0x4d.
        data.push_back(static_cast<uint8_t>(n >> 16));
        if (pad < 2)
            data.push_back(static_cast<uint8_t>(n >> 8));
        if (pad < 1)
            data.push_back(static_cast<uint8_t>(n));
    }
    *out = std::move(data);
    return true;
}

static Value pair(const char *tag, Value content)
{
    return Value(Array{Value(tag), std::move(content)});
}

// Wraps v and, recursively, its elements in tagged pairs. depth counts the nesting of v itself; in
// the typed form each container adds two levels, the pair and the container. One element that
// cannot be converted fails the whole call, and out is assigned only after the subtree has
// succeeded.
static bool to_typed(const Value &v, Value *out, size_t depth)
{
    if (depth > kJsonMaxDepth)
        return false;
    switch (v.type()) {
    // The 0 is filler that keeps the pair at two elements; from_typed ignores it.
    case Value::Type::Null:
        *out = pair("n", 0);
        return true;
    case Value::Type::Bool:
        *out = pair("b", v.asBool());
        return true;
    case Value::Type::Int:
        *out = pair("i", v.asInt());
        return true;
    case Value::Type::UInt:
        *out = pair("u", v.asUInt());
        return true;
    case Value::Type::Double: {
        // JSON has no numbers for infinities and NaN, so they travel as words that strtod reads
        // back.
        double d = v.asDouble();
        *out = std::isfinite(d) ? pair("f", d)
                                : pair("f", std::isnan(d) ? "nan"
                                            : d > 0       ? "inf"
                                                          : "-inf");
        return true;
    }
    case Value::Type::String:
        *out = pair("s", v.asString());
        return true;
    case Value::Type::Data:
        *out = pair("d", base64Encode(v.asData()));
        return true;
    case Value::Type::Date:
        *out = pair("t", v.asDate().seconds);
        return true;
    case Value::Type::Error: {
        const Error &e = v.asError();
        *out = pair("e", Array{e.domain, e.code, e.message});
        return true;
    }
    case Value::Type::Array: {
        Array items;
        for (const auto &e : v.asArray()) {
            items.emplace_back();
            if (!to_typed(e, &items.back(), depth + 1))
                return false;
        }
        *out = pair("a", std::move(items));
        return true;
    }
    case Value::Type::Dictionary: {
        Dictionary items;
        for (const auto &[k, e] : v.asDictionary())
            if (!to_typed(e, &items[k], depth + 1))
                return false;
        *out = pair("m", std::move(items));
        return true;
    }
    case Value::Type::Object:
        return false;
    }
    return false;
}

// Reverses to_typed. The tag decides the resulting type, and content that does not fit it, or an
// unknown tag, fails the whole decoding. "i" and "u" accept either integer kind, since the parsed
// kind need not match the tag, but refuse a double, which would lose its fraction. "f" also takes
// an integer, so a whole number written without a fraction still loads as a double.
static bool from_typed(const Value &v, Value *out)
{
    if (!v.isArray() || v.size() != 2 || !v[0].isString())
        return false;
    const std::string &tag = v[0].asString();
    const Value &c = v[1];
    if (tag == "n") {
        *out = Value();
    } else if (tag == "b" && c.type() == Value::Type::Bool) {
        *out = c.asBool();
    } else if (tag == "i" && c.isNumber() && c.type() != Value::Type::Double) {
        *out = c.asInt();
    } else if (tag == "u" && c.isNumber() && c.type() != Value::Type::Double) {
        *out = c.asUInt();
    } else if (tag == "f" && c.isNumber()) {
        *out = c.asDouble();
    } else if (tag == "f" && c.isString()) {
        *out = std::strtod(c.asString().c_str(), nullptr);
    } else if (tag == "s" && c.isString()) {
        *out = c.asString();
    } else if (tag == "d" && c.isString()) {
        Data d;
        if (!base64Decode(c.asString(), &d))
            return false;
        *out = std::move(d);
    } else if (tag == "t" && c.isNumber()) {
        *out = Date{c.asDouble()};
    } else if (tag == "e" && c.isArray() && c.size() == 3) {
        *out = Error{c[0].asString(), c[1].asInt(), c[2].asString()};
    } else if (tag == "a" && c.isArray()) {
        Array items;
        for (const auto &e : c.asArray()) {
            items.emplace_back();
            if (!from_typed(e, &items.back()))
                return false;
        }
        *out = std::move(items);
    } else if (tag == "m" && c.isDictionary()) {
        Dictionary items;
        for (const auto &[k, e] : c.asDictionary())
            if (!from_typed(e, &items[k]))
                return false;
        *out = std::move(items);
    } else {
        return false;
    }
    return true;
}

bool archiveEncode(const Value &value, std::string *out)
{
    Value typed;
    return to_typed(value, &typed, 0) && jsonWrite(typed, out);
}

// Decodes into locals first, so out keeps its old value when the text is not JSON or not an
// archive.
bool archiveDecode(std::string_view text, Value *out)
{
    Value typed, v;
    if (!jsonParse(text, &typed) || !from_typed(typed, &v))
        return false;
    *out = std::move(v);
    return true;
}

bool archiveWriteFile(const Value &value, const std::string &path, unsigned mode,
                      WriteDurability durability)
{
    // Encoding comes first: a value that cannot be archived fails before the file at path is
    // touched.
    std::string text;
    return archiveEncode(value, &text) && writeFileAtomically(path, text, mode, durability);
}

bool archiveReadFile(const std::string &path, Value *out)
{
    std::string text;
    return readWholeFile(path, &text) && archiveDecode(text, out);
}

} // namespace fnd
