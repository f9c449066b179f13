// The reply convention of the application layer. A logic object answers a
// request by posting a notification named after the receiver's handler,
// colon included ("rspLogin:"), whose user information holds the result
// under "NBNimbra": nothing on plain success, an error on failure, any
// other value as the result. Errors carry one of the domains below and a
// Chinese text for the user. Main thread only, as every poster is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fnd_notification.h"
#include "fnd_object.h"
#include "fnd_value.h"

// Checks made by the logic itself (missing arguments, rights, state, files).
inline constexpr const char *kNBLogicErrorDomain = "NBLogicErrorDomain";
// A call of the engine manager's API that answered a non-zero status.
inline constexpr const char *kNBGqmErrorDomain = "NBGqmErrorDomain";
// Requests to the service's servers: transport failures, unreadable replies.
inline constexpr const char *kNBInterfaceErrorDomain = "NBInterfaceErrorDomain";
// The registration server's own result codes.
inline constexpr const char *kNBLogicDomain = "NBLogicDomain";

namespace NBNotificationCenter
{

// Posts name on the default centre, synchronously: every observer has run
// when the call returns. A null parameter posts no user information at all.
void postNotificationName(const std::string &name, const fnd::Value &parameter, const void *object);

} // namespace NBNotificationCenter

namespace NBNotification
{

// The value under "NBNimbra"; null when the notification carries none.
const fnd::Value &parameter(const fnd::Notification &notification);

} // namespace NBNotification

namespace NBError
{

fnd::Value errorWithDomain(const std::string &domain, int64_t code, const std::string &description);
// An error of the logic's own checks.
inline fnd::Value logicError(int64_t code, const std::string &description)
{
    return errorWithDomain(kNBLogicErrorDomain, code, description);
}
// An error the download engine's manager answered.
inline fnd::Value gqmError(int64_t code, const std::string &description)
{
    return errorWithDomain(kNBGqmErrorDomain, code, description);
}
// The error's text; none when the value is no error or its text is empty.
std::optional<std::string> nbDescription(const fnd::Value &error);
bool isError(const fnd::Value &value);

} // namespace NBError

namespace NBMutableArray
{

// A box that refers to an object without keeping it alive.
class NBWeakBox : public fnd::Object
{
  public:
    explicit NBWeakBox(const std::shared_ptr<fnd::Object> &object) : object_(object) {}
    std::shared_ptr<fnd::Object> object() const { return object_.lock(); }

  private:
    std::weak_ptr<fnd::Object> object_;
};

// Appends a weak box of object to array (a null value becomes an array).
void addObjectWithNoRetained(fnd::Value &array, const std::shared_ptr<fnd::Object> &object);

} // namespace NBMutableArray
