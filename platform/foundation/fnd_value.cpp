/*
 * Reads, converts, changes and compares the variant held by a Value. A getter asked for a type
 * that the value neither holds nor converts to answers false, zero or an empty object instead of
 * throwing, and look-ups that find nothing answer the shared null. Chained look-ups therefore need
 * no checks between their steps.
 */
#include "fnd_value.h"

#include "fnd_object.h"

namespace fnd
{

const Value &nullValue()
{
    static const Value null;
    return null;
}

bool Value::isNumber() const
{
    Type t = type();
    return t == Type::Int || t == Type::UInt || t == Type::Double;
}

bool Value::asBool() const
{
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_);
    case Type::Int:
        return std::get<int64_t>(v_) != 0;
    case Type::UInt:
        return std::get<uint64_t>(v_) != 0;
    case Type::Double:
        return std::get<double>(v_) != 0;
    default:
        return false;
    }
}

int64_t Value::asInt() const
{
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_) ? 1 : 0;
    case Type::Int:
        return std::get<int64_t>(v_);
    case Type::UInt:
        return static_cast<int64_t>(std::get<uint64_t>(v_));
    case Type::Double: {
        // The first test is negated so that NaN, for which every ordering comparison is false,
        // enters it and gives 0.
        double d = std::get<double>(v_);
        // Out-of-range conversions are undefined: clamp them.
        if (!(d > -9.2e18))
            return d != d ? 0 : INT64_MIN;
        if (d > 9.2e18)
            return INT64_MAX;
        return static_cast<int64_t>(d);
    }
    default:
        return 0;
    }
}

// An Int or Bool goes through asInt, so the Int -1 comes out as 2^64 - 1, while a negative or NaN
// Double gives 0.
uint64_t Value::asUInt() const
{
    if (type() == Type::UInt)
        return std::get<uint64_t>(v_);
    if (type() == Type::Double) {
        double d = std::get<double>(v_);
        if (!(d > 0))
            return 0;
        if (d >= 1.8e19)
            return UINT64_MAX;
        return static_cast<uint64_t>(d);
    }
    return static_cast<uint64_t>(asInt());
}

double Value::asDouble() const
{
    switch (type()) {
    case Type::Double:
        return std::get<double>(v_);
    case Type::UInt:
        return static_cast<double>(std::get<uint64_t>(v_));
    default:
        return static_cast<double>(asInt());
    }
}

// There is one static empty object per type, so the reference stays valid after the call. A
// reference to a held value lasts only until the Value is changed or destroyed.
template <typename T> static const T &held_or_empty(const auto &v)
{
    static const T empty{};
    const T *p = std::get_if<T>(&v);
    return p ? *p : empty;
}

const std::string &Value::asString() const
{
    return held_or_empty<std::string>(v_);
}
const fnd::Data &Value::asData() const
{
    return held_or_empty<fnd::Data>(v_);
}
fnd::Date Value::asDate() const
{
    return held_or_empty<fnd::Date>(v_);
}
const fnd::Array &Value::asArray() const
{
    return held_or_empty<fnd::Array>(v_);
}
const fnd::Dictionary &Value::asDictionary() const
{
    return held_or_empty<fnd::Dictionary>(v_);
}
const fnd::Error &Value::asError() const
{
    return held_or_empty<fnd::Error>(v_);
}

std::shared_ptr<fnd::Object> Value::asObject() const
{
    return held_or_empty<std::shared_ptr<fnd::Object>>(v_);
}

const Value &Value::operator[](const std::string &key) const
{
    const fnd::Dictionary &d = asDictionary();
    auto it = d.find(key);
    return it == d.end() ? nullValue() : it->second;
}

const Value &Value::operator[](size_t index) const
{
    const fnd::Array &a = asArray();
    return index < a.size() ? a[index] : nullValue();
}

size_t Value::size() const
{
    if (isArray())
        return asArray().size();
    if (isDictionary())
        return asDictionary().size();
    return 0;
}

// A null turns into an array first; on other types than these two the call does nothing.
void Value::append(Value v)
{
    if (isNull())
        v_ = fnd::Array();
    if (auto *a = std::get_if<fnd::Array>(&v_))
        a->push_back(std::move(v));
}

// A null turns into a dictionary first, and an existing key is overwritten. Other types are left
// as they are.
void Value::set(const std::string &key, Value v)
{
    if (isNull())
        v_ = fnd::Dictionary();
    if (auto *d = std::get_if<fnd::Dictionary>(&v_))
        (*d)[key] = std::move(v);
}

void Value::remove(const std::string &key)
{
    if (auto *d = std::get_if<fnd::Dictionary>(&v_))
        d->erase(key);
}

// Numbers compare by value across types, so Int 5 equals Double 5.0. Bool is not a number here:
// true differs from Int 1. Objects are equal only when both hold the same pointer.
bool Value::operator==(const Value &other) const
{
    if (isNumber() && other.isNumber()) {
        if (type() == Type::Double || other.type() == Type::Double)
            return asDouble() == other.asDouble();
        if (type() == other.type())
            return v_ == other.v_;
        // One signed, one unsigned: a negative number equals no unsigned one.
        const Value &s = type() == Type::Int ? *this : other;
        const Value &u = type() == Type::Int ? other : *this;
        // Without the sign test Int -1 would be cast to 2^64 - 1 and equal that UInt.
        return s.asInt() >= 0 && static_cast<uint64_t>(s.asInt()) == u.asUInt();
    }
    return v_ == other.v_;
}

} // namespace fnd
