/*
 * Packs results and errors into notification payloads and reads them back. A logic object makes an
 * error value with errorWithDomain and posts it through postNotificationName; the receiver takes
 * it out with parameter and tells failure from a result with isError or nbDescription.
 */
#include "NBReply.h"

namespace NBNotificationCenter
{

void postNotificationName(const std::string &name, const fnd::Value &parameter, const void *object)
{
    auto &center = fnd::NotificationCenter::defaultCenter();
    if (parameter.isNull())
        center.postNotification(name, fnd::Value(), object);
    else
        center.postPayload(name, parameter, object);
}

} // namespace NBNotificationCenter

namespace NBNotification
{

const fnd::Value &parameter(const fnd::Notification &notification)
{
    return notification.payload();
}

} // namespace NBNotification

namespace NBError
{

fnd::Value errorWithDomain(const std::string &domain, int64_t code, const std::string &description)
{
    return fnd::Value(fnd::Error{domain, code, description});
}

std::optional<std::string> nbDescription(const fnd::Value &error)
{
    // The type test comes first so that asError is reached only for an error value.
    if (!isError(error) || error.asError().message.empty())
        return std::nullopt;
    return error.asError().message;
}

bool isError(const fnd::Value &value)
{
    return value.type() == fnd::Value::Type::Error;
}

} // namespace NBError

namespace NBMutableArray
{

void addObjectWithNoRetained(fnd::Value &array, const std::shared_ptr<fnd::Object> &object)
{
    // The array owns the box but not the object, so the box's object() answers null once the
    // object's last owner is gone.
    array.append(fnd::Value(std::make_shared<NBWeakBox>(object)));
}

} // namespace NBMutableArray
