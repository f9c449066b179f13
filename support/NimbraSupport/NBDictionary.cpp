/*
 * Reads and writes dictionary entries by type, with objectForKeyNotNull as the lookup the getters
 * build on. The container getters accept one exact kind, while the numeric ones go through
 * numberForKey and rely on a null value reading as 0. Only stringForKey converts between kinds.
 */
#include "NBDictionary.h"

#include <cstdio>

namespace NBDictionary
{

// The reference points into the dictionary or at the shared null, so it must not be used after the
// entry is erased or the dictionary destroyed.
const fnd::Value &objectForKeyNotNull(const fnd::Dictionary &d, const std::string &key)
{
    auto it = d.find(key);
    return it == d.end() ? fnd::nullValue() : it->second;
}

fnd::Value objectForKey(const fnd::Dictionary &d, const std::string &key,
                        const fnd::Value &defaultValue)
{
    // A key stored with an explicit null gets the default too, whereas contains answers true for
    // it.
    const fnd::Value &v = objectForKeyNotNull(d, key);
    return v.isNull() ? defaultValue : v;
}

bool contains(const fnd::Dictionary &d, const std::string &key)
{
    return d.count(key) != 0;
}

std::optional<std::string> stringForKey(const fnd::Dictionary &d, const std::string &key)
{
    const fnd::Value &v = objectForKeyNotNull(d, key);
    switch (v.type()) {
    case fnd::Value::Type::String:
        return v.asString();
    case fnd::Value::Type::Int:
        return std::to_string(v.asInt());
    case fnd::Value::Type::UInt:
        return std::to_string(v.asUInt());
    case fnd::Value::Type::Bool:
        return v.asBool() ? "1" : "0";
    case fnd::Value::Type::Double: {
        char text[32];
        // Seventeen significant digits let the text read back as the same double, at the price of
        // forms such as 0.10000000000000001 for 0.1.
        std::snprintf(text, sizeof(text), "%.17g", v.asDouble());
        return text;
    }
    default:
        return std::nullopt;
    }
}

static fnd::Value of_kind(const fnd::Dictionary &d, const std::string &key, fnd::Value::Type kind)
{
    const fnd::Value &v = objectForKeyNotNull(d, key);
    return v.type() == kind ? v : fnd::Value();
}

fnd::Value arrayForKey(const fnd::Dictionary &d, const std::string &key)
{
    return of_kind(d, key, fnd::Value::Type::Array);
}

fnd::Value dictionaryForKey(const fnd::Dictionary &d, const std::string &key)
{
    return of_kind(d, key, fnd::Value::Type::Dictionary);
}

fnd::Value dataForKey(const fnd::Dictionary &d, const std::string &key)
{
    return of_kind(d, key, fnd::Value::Type::Data);
}

fnd::Value numberForKey(const fnd::Dictionary &d, const std::string &key)
{
    const fnd::Value &v = objectForKeyNotNull(d, key);
    // A Bool passes as a number, so integerForKey gives 1 for true.
    return v.isNumber() || v.type() == fnd::Value::Type::Bool ? v : fnd::Value();
}

int32_t integerForKey(const fnd::Dictionary &d, const std::string &key)
{
    return static_cast<int32_t>(numberForKey(d, key).asInt());
}

float floatForKey(const fnd::Dictionary &d, const std::string &key)
{
    return static_cast<float>(numberForKey(d, key).asDouble());
}

double doubleForKey(const fnd::Dictionary &d, const std::string &key)
{
    return numberForKey(d, key).asDouble();
}

bool boolForKey(const fnd::Dictionary &d, const std::string &key)
{
    return numberForKey(d, key).asBool();
}

void setInteger(fnd::Dictionary &d, int32_t value, const std::string &key)
{
    d[key] = value;
}

void setFloat(fnd::Dictionary &d, float value, const std::string &key)
{
    // Widening is exact, so floatForKey returns the same float, but stringForKey shows 0.1f as
    // 0.10000000149011612.
    d[key] = static_cast<double>(value);
}

void setDouble(fnd::Dictionary &d, double value, const std::string &key)
{
    d[key] = value;
}

void setBool(fnd::Dictionary &d, bool value, const std::string &key)
{
    d[key] = value;
}

} // namespace NBDictionary
