/*
 * Keeps a list of observer entries and calls the matching ones when a notification is posted.
 * Adding, removing and selecting happen under mutex_, but handlers run after it is released, from
 * copies of their entries. A copy shares the handler and the alive flag with the listed entry, so
 * a removal also reaches a post that is still going through its copies.
 */
#include "fnd_notification.h"

#include <algorithm>

namespace fnd
{

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = new NotificationCenter();
    return *center;
}

uint64_t NotificationCenter::addObserver(const void *owner, const std::string &name,
                                         Handler handler, const void *object)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    uint64_t token = next_token_++;
    entries_.push_back({token, owner, name, object, std::make_shared<Handler>(std::move(handler)),
                        std::make_shared<bool>(true)});
    return token;
}

void NotificationCenter::dropIf(const std::function<bool(const Entry &)> &match)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Marked before remove_if, which moves entries about and leaves the tail without usable
    // pointers.
    for (auto &e : entries_)
        if (match(e))
            *e.alive = false;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), match), entries_.end());
}

void NotificationCenter::removeObserver(uint64_t token)
{
    dropIf([token](const Entry &e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const void *owner, const std::string &name)
{
    dropIf([&](const Entry &e) { return e.owner == owner && (name.empty() || e.name == name); });
}

void NotificationCenter::postNotification(const std::string &name, const Value &userInfo,
                                          const void *object)
{
    Notification note{name, object, userInfo};
    std::vector<Entry> targets;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // An entry without an object hears every sender; a post without an object reaches only
        // such entries.
        for (const auto &e : entries_)
            if (e.name == name && (!e.object || e.object == object))
                targets.push_back(e);
    }
    // An earlier handler may have removed a later target, so alive is read just before each call.
    // Observers added meanwhile are not in targets and first hear the next post.
    for (const auto &e : targets) {
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (!*e.alive)
                continue;
        }
        (*e.handler)(note);
    }
}

void NotificationCenter::postPayload(const std::string &name, const Value &payload,
                                     const void *object)
{
    Value info;
    info.set(kNotificationPayloadKey, payload);
    postNotification(name, info, object);
}

} // namespace fnd
