// The notification centre: observers by name (and optionally by sender),
// called synchronously on the posting thread. The application's payload
// travels in the user information under kNotificationPayloadKey.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fnd_value.h"

namespace fnd
{

inline constexpr const char *kNotificationPayloadKey = "NBNimbra";

struct Notification {
    std::string name;
    const void *object = nullptr; // the sender, compared by identity
    Value userInfo;

    // userInfo[kNotificationPayloadKey]
    const Value &payload() const { return userInfo[kNotificationPayloadKey]; }
};

class NotificationCenter
{
  public:
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();

    // owner identifies the observer for removal; object, when given, limits
    // the observer to notifications of that sender. Answers a token.
    uint64_t addObserver(const void *owner, const std::string &name, Handler handler,
                         const void *object = nullptr);
    void removeObserver(uint64_t token);
    // Every registration of owner, or only those for name when it is given.
    void removeObserver(const void *owner, const std::string &name = "");

    // An observer removed while a post is under way is not called after
    // its removal.
    void postNotification(const std::string &name, const Value &userInfo = Value(),
                          const void *object = nullptr);
    // userInfo = { kNotificationPayloadKey: payload }
    void postPayload(const std::string &name, const Value &payload, const void *object = nullptr);

  private:
    struct Entry {
        uint64_t token;
        const void *owner;
        std::string name;
        const void *object;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<bool> alive;
    };
    void dropIf(const std::function<bool(const Entry &)> &match);

    std::recursive_mutex mutex_;
    std::vector<Entry> entries_;
    uint64_t next_token_ = 1;
};

} // namespace fnd
