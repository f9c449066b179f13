/*
 * Turns JSON text into a Value and a Value back into text. jsonParse hands the text to the
 * nlohmann SAX parser, whose events drive Builder: open containers wait on a stack, and each
 * finished value goes into the one on top or, when none is open, becomes root. jsonWrite walks a
 * Value recursively through write_value. On failure both leave the caller's output value
 * untouched.
 */
#include "fnd_json.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace fnd
{

namespace
{

// Builds the Value straight from the parser's events, so that no document
// tree of the library is made and the nesting depth stays bounded.
class Builder : public nlohmann::json_sax<nlohmann::json>
{
  public:
    Value root;
    std::string error;

    bool null() override { return put(Value()); }
    bool boolean(bool b) override { return put(Value(b)); }
    // The parser reports negative integers here and the others through number_unsigned, so -5 is
    // stored from an int64_t and 5 from a uint64_t.
    bool number_integer(number_integer_t n) override { return put(Value(int64_t(n))); }
    bool number_unsigned(number_unsigned_t n) override { return put(Value(uint64_t(n))); }
    bool number_float(number_float_t d, const string_t &) override { return put(Value(d)); }
    bool string(string_t &s) override { return put(Value(std::move(s))); }
    bool binary(binary_t &) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override { return open(Value(Dictionary())); }
    bool key(string_t &k) override
    {
        // Kept until the member's value is complete, which may be after a whole nested container.
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Array())); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &) override
    {
        return fail("malformed JSON near byte " + std::to_string(position));
    }

  private:
    bool fail(const std::string &text)
    {
        if (error.empty())
            error = text;
        return false;
    }
    bool put(Value v)
    {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Value &top = stack_.back();
        if (top.isArray())
            top.append(std::move(v));
        else
            top.set(keys_.back(), std::move(v));
        return true;
    }
    bool open(Value container)
    {
        // Tested before the push, so 512 containers may be open at once and the 513th fails.
        if (stack_.size() >= kJsonMaxDepth)
            return fail("JSON nested too deeply");
        stack_.push_back(std::move(container));
        // An array gets a slot too, though it has no keys, so that keys_ and stack_ keep the same
        // length and keys_.back() belongs to the top container.
        keys_.emplace_back();
        return true;
    }
    bool close()
    {
        // The container is popped before put runs, so put sees its parent. For {"a":[1]} the
        // finished array leaves the stack, keys_.back() is "a" again, and the array is set under
        // it.
        Value done = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return put(std::move(done));
    }

    std::vector<Value> stack_;
    std::vector<std::string> keys_;
};

void write_string(const std::string &s, std::string *out)
{
    out->push_back('"');
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters below 0x20;
    // they are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out->append("\\\"");
            break;
        case '\\':
            out->append("\\\\");
            break;
        case '\n':
            out->append("\\n");
            break;
        case '\r':
            out->append("\\r");
            break;
        case '\t':
            out->append("\\t");
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out->append(buf);
            } else {
                out->push_back(static_cast<char>(c));
            }
        }
    }
    out->push_back('"');
}

bool write_value(const Value &v, std::string *out, size_t depth)
{
    // The outermost value has depth 0. A plain value inside 512 nested containers has depth 512
    // and still passes, so the nesting that jsonParse accepts can be written again.
    if (depth > kJsonMaxDepth)
        return false;
    switch (v.type()) {
    case Value::Type::Null:
        out->append("null");
        return true;
    case Value::Type::Bool:
        out->append(v.asBool() ? "true" : "false");
        return true;
    case Value::Type::Int:
        out->append(std::to_string(v.asInt()));
        return true;
    case Value::Type::UInt:
        out->append(std::to_string(v.asUInt()));
        return true;
    case Value::Type::Double: {
        double d = v.asDouble();
        if (!std::isfinite(d))
            return false;
        char buf[32];
        // Seventeen significant digits are enough to read the same double back: 0.1 is written as
        // 0.10000000000000001. A whole number has no point: 2.0 is written as 2.
        snprintf(buf, sizeof buf, "%.17g", d);
        out->append(buf);
        return true;
    }
    case Value::Type::String:
        write_string(v.asString(), out);
        return true;
    case Value::Type::Array: {
        out->push_back('[');
        bool first = true;
        for (const auto &e : v.asArray()) {
            if (!first)
                out->push_back(',');
            first = false;
            if (!write_value(e, out, depth + 1))
                return false;
        }
        out->push_back(']');
        return true;
    }
    case Value::Type::Dictionary: {
        out->push_back('{');
        bool first = true;
        for (const auto &[k, e] : v.asDictionary()) {
            if (!first)
                out->push_back(',');
            first = false;
            write_string(k, out);
            out->push_back(':');
            if (!write_value(e, out, depth + 1))
                return false;
        }
        out->push_back('}');
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool jsonParse(std::string_view text, Value *out, std::string *error)
{
    Builder builder;
    bool ok = false;
    try {
        // The final true asks for strict parsing: anything but white space after the first
        // complete value is an error, as in "1 2".
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception &e) {
        builder.error = e.what();
    }
    if (ok) {
        *out = std::move(builder.root);
    } else if (error) {
        *error = builder.error.empty() ? "malformed JSON" : builder.error;
    }
    return ok;
}

bool jsonWrite(const Value &value, std::string *out)
{
    // Built apart from out, because write_value may fail after it has appended part of the text.
    std::string text;
    if (!write_value(value, &text, 0))
        return false;
    *out = std::move(text);
    return true;
}

} // namespace fnd
