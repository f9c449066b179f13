#include "fnd_object.h"

#include "fnd_value.h"

namespace fnd
{

Object::~Object() = default;

bool Object::respondsToSelector(const std::string &selector) const
{
    return methods_.count(selector) != 0;
}

std::optional<Value> Object::performSelector(const std::string &selector, const Value &argument)
{
    auto it = methods_.find(selector);
    if (it == methods_.end())
        return std::nullopt;
    // A copy: the method may replace the table while it runs.
    Method method = it->second;
    return method(argument);
}

void Object::addMethod(const std::string &selector, Method method)
{
    methods_[selector] = std::move(method);
}

} // namespace fnd
