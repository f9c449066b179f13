// The dynamic value of the application layer: dictionaries, notification
// payloads, defaults, archives and JSON all carry it. Arrays and dictionaries
// are held by value; objects by shared reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace fnd
{

class Object;
class Value;

using Data = std::vector<uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

// A point in time: seconds since 1970-01-01 UTC.
struct Date {
    double seconds = 0;
    bool operator==(const Date &other) const = default;
};

// A failure: a domain, a code and a text for people.
struct Error {
    std::string domain;
    int64_t code = 0;
    std::string message;
    bool operator==(const Error &other) const = default;
};

class Value
{
  public:
    enum class Type {
        Null,
        Bool,
        Int,
        UInt,
        Double,
        String,
        Data,
        Date,
        Array,
        Dictionary,
        Object,
        Error
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T n)
    {
        if constexpr (std::is_signed_v<T>)
            v_ = static_cast<int64_t>(n);
        else
            v_ = static_cast<uint64_t>(n);
    }
    Value(double d) : v_(d) {}
    Value(const char *s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(fnd::Data d) : v_(std::move(d)) {}
    Value(fnd::Date d) : v_(d) {}
    Value(fnd::Array a) : v_(std::move(a)) {}
    Value(fnd::Dictionary d) : v_(std::move(d)) {}
    Value(fnd::Error e) : v_(std::move(e)) {}
    template <typename T, std::enable_if_t<std::is_base_of_v<fnd::Object, T>, int> = 0>
    Value(std::shared_ptr<T> o)
    {
        if (o)
            v_ = std::shared_ptr<fnd::Object>(std::move(o));
    }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isNumber() const;
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Numbers convert between their kinds (and from a bool); anything else
    // answers 0 / false.
    bool asBool() const;
    int64_t asInt() const;
    uint64_t asUInt() const;
    double asDouble() const;
    // The held item, or an empty one of that kind when the value holds another.
    const std::string &asString() const;
    const fnd::Data &asData() const;
    fnd::Date asDate() const;
    const fnd::Array &asArray() const;
    const fnd::Dictionary &asDictionary() const;
    std::shared_ptr<fnd::Object> asObject() const;
    const fnd::Error &asError() const;

    // Element access; a null value when absent or the wrong kind.
    const Value &operator[](const std::string &key) const;
    const Value &operator[](size_t index) const;
    size_t size() const;
    // Writers: a null value becomes an array / dictionary on first use.
    void append(Value v);
    void set(const std::string &key, Value v);
    void remove(const std::string &key);

    // Numbers compare by value across kinds, objects by identity.
    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }

  private:
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, fnd::Data, fnd::Date,
                 fnd::Array, fnd::Dictionary, std::shared_ptr<fnd::Object>, fnd::Error>
        v_;
};

// The null value, for answers by reference.
const Value &nullValue();

} // namespace fnd
