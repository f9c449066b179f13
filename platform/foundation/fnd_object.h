// The root object of application classes: a table of named methods that
// callers look up by selector text at run time ("rspLogin:"), which is how
// the message bus and delegates with optional methods find their targets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace fnd
{

class Value;

class Object : public std::enable_shared_from_this<Object>
{
  public:
    // A method answers a value, or nothing (std::nullopt) when it has no
    // result.
    using Method = std::function<std::optional<Value>(const Value &)>;

    Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object();

    bool respondsToSelector(const std::string &selector) const;
    // Nothing when the object has no such method or the method gives no result.
    std::optional<Value> performSelector(const std::string &selector, const Value &argument);

  protected:
    void addMethod(const std::string &selector, Method method);

  private:
    std::map<std::string, Method> methods_;
};

} // namespace fnd
