/*
 * Holds the cookies in a vector with at most one entry per identity, guarded by a mutex. The
 * changing methods edit inside an inner block and call changed() only after it ends, because the
 * mutex is not recursive and an observer may call back. cookies() returns a copy, which later
 * changes do not affect.
 */
#include "fnd_cookie_storage.h"

#include <algorithm>

#include "fnd_notification.h"

namespace fnd
{

static std::string lower(std::string s)
{
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool HttpCookie::sameIdentity(const HttpCookie &other) const
{
    // Only the domain ignores case: "Example.com" equals "example.com", but paths "/a" and "/A"
    // differ.
    return name == other.name && lower(domain) == lower(other.domain) && path == other.path;
}

HttpCookieStorage &HttpCookieStorage::shared()
{
    static HttpCookieStorage storage;
    return storage;
}

std::vector<HttpCookie> HttpCookieStorage::cookies() const
{
    std::lock_guard lock(mutex_);
    return cookies_;
}

bool HttpCookieStorage::setCookie(const HttpCookie &cookie)
{
    if (cookie.name.empty() || cookie.domain.empty())
        return false;
    // The path is completed before the search, so a cookie with an empty path replaces a stored
    // one with "/".
    HttpCookie stored = cookie;
    if (!stored.path.starts_with('/'))
        stored.path.assign(1, '/');
    {
        std::lock_guard lock(mutex_);
        auto same = std::find_if(cookies_.begin(), cookies_.end(),
                                 [&](const HttpCookie &c) { return c.sameIdentity(stored); });
        if (same != cookies_.end())
            *same = stored;
        else
            cookies_.push_back(stored);
    }
    changed();
    return true;
}

void HttpCookieStorage::deleteCookie(const HttpCookie &cookie)
{
    size_t removed;
    {
        std::lock_guard lock(mutex_);
        removed = std::erase_if(cookies_, [&](const HttpCookie &c) { return c.sameIdentity(cookie); });
    }
    // Deleting a cookie that is not stored posts nothing.
    if (removed)
        changed();
}

void HttpCookieStorage::deleteAllCookies()
{
    {
        std::lock_guard lock(mutex_);
        cookies_.clear();
    }
    changed(true);
}

// Observers run without the store's lock held, so they may read it.
void HttpCookieStorage::changed(bool deletedAll)
{
    Value info;
    if (deletedAll)
        info = Value(Dictionary{{kHttpCookiesDeletedAllKey, Value(true)}});
    NotificationCenter::defaultCenter().postNotification(kHttpCookiesChangedNotification, info,
                                                         this);
}

} // namespace fnd
