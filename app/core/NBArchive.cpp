/*
 * Moves single properties between records and archive dictionaries. The readers check a value's
 * kind before converting it, so a record can be rebuilt from an incomplete archive without error
 * handling in its decoder.
 */
#include "NBArchive.h"

namespace NBArchive
{

void putText(fnd::Dictionary &archive, const std::string &key, const NBText &text)
{
    // An empty text is still written, so "" and absent stay distinct after a round trip.
    if (text)
        archive[key] = *text;
}

void putInteger(fnd::Dictionary &archive, const std::string &key, int64_t value)
{
    archive[key] = value;
}

void putUnsigned(fnd::Dictionary &archive, const std::string &key, uint64_t value)
{
    archive[key] = value;
}

void putBool(fnd::Dictionary &archive, const std::string &key, bool value)
{
    archive[key] = value;
}

NBText text(const fnd::Value &archive, const std::string &key)
{
    const fnd::Value &v = archive[key];
    if (!v.isString())
        return std::nullopt;
    return v.asString();
}

// Integers come back whichever integer kind carried them; a double, a
// boolean or anything else is another kind.
static bool is_integer(const fnd::Value &v)
{
    return v.type() == fnd::Value::Type::Int || v.type() == fnd::Value::Type::UInt;
}

int32_t integer(const fnd::Value &archive, const std::string &key)
{
    const fnd::Value &v = archive[key];
    return is_integer(v) ? static_cast<int32_t>(v.asInt()) : 0;
}

uint64_t unsigned64(const fnd::Value &archive, const std::string &key)
{
    const fnd::Value &v = archive[key];
    return is_integer(v) ? v.asUInt() : 0;
}

uint32_t unsigned32(const fnd::Value &archive, const std::string &key)
{
    // Keeps the low 32 bits: a stored 4294967297 comes back as 1.
    return static_cast<uint32_t>(unsigned64(archive, key));
}

bool flag(const fnd::Value &archive, const std::string &key)
{
    const fnd::Value &v = archive[key];
    // No conversion from numbers: a stored integer 1 reads as false.
    return v.type() == fnd::Value::Type::Bool && v.asBool();
}

} // namespace NBArchive
