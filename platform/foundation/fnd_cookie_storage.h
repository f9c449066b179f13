// The shared HTTP cookie store of the URL loading system: the one place
// where the application installs a service cookie for pages and downloads
// and clears it again. The web view mirrors it into its engine's own store,
// so a cookie set or deleted here is what pages see. Cookies live as long
// as the process (session cookies); nothing is written to disk.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace fnd
{

// Posted by the store after every change, on the thread that changed it,
// with the store as object. After deleteAllCookies its user information
// holds kHttpCookiesDeletedAllKey (true).
inline constexpr const char *kHttpCookiesChangedNotification = "HttpCookieStorageCookiesChanged";
inline constexpr const char *kHttpCookiesDeletedAllKey = "HttpCookieStorageDeletedAll";

struct HttpCookie {
    std::string name;
    std::string value;
    // A leading dot: the domain and every host below it.
    std::string domain;
    std::string path = "/";
    int version = 0;
    bool secure = false; // sent only over https

    // A cookie is identified by its name, domain and path.
    bool sameIdentity(const HttpCookie &other) const;
    bool operator==(const HttpCookie &) const = default;
};

class HttpCookieStorage
{
  public:
    static HttpCookieStorage &shared();

    std::vector<HttpCookie> cookies() const;

    // Replaces a stored cookie of the same identity. A cookie without a name
    // or a domain is refused (false).
    bool setCookie(const HttpCookie &cookie);
    void deleteCookie(const HttpCookie &cookie);
    // Always announced, even when the store held none: mirrors of it may
    // hold cookies of their own (a page's) that must go as well.
    void deleteAllCookies();

  private:
    void changed(bool deletedAll = false);

    mutable std::mutex mutex_;
    std::vector<HttpCookie> cookies_; // under mutex_
};

} // namespace fnd
