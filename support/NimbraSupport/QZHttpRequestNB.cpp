/*
 * Builds request values and sends nothing. The dictionary overloads of GET and POST only encode
 * their arguments and pass the texts to the text overloads, so the rules for an absent or empty
 * query, body or cookie live in one place. Both text overloads attach the cookie through one
 * shared helper, while the upload builder fills a different request type and takes no cookie.
 */
#include "QZHttpRequestNB.h"

#include <cstring>

#include "QZCommonKitsNB.h"
#include "QZFoundation.h"

namespace QZHttpRequestNB
{

static void set_cookie(QZHttpRequest &request, const std::optional<std::string> &cookie)
{
    // Only an absent cookie leaves the header out; a present but empty text still sets it.
    if (cookie)
        request.setHeader("Cookie", *cookie);
}

QZHttpRequest requestWithURLAndCookie(const std::string &url,
                                      const std::optional<std::string> &query,
                                      const std::optional<std::string> &cookie)
{
    QZHttpRequest request;
    // An empty query adds no "?": url "u" with query "a=1" gives "u?a=1", with "" just "u".
    request.url = query && !query->empty() ? url + "?" + *query : url;
    request.method = "GET";
    set_cookie(request, cookie);
    return request;
}

QZHttpRequest requestWithURLAndCookie(const std::string &url, const fnd::Dictionary &params,
                                      const fnd::Dictionary &cookie)
{
    return requestWithURLAndCookie(url, QZString::qz_urlEncodedWtihDictionary(params),
                                   QZCommonKitsNB::nb_cookieEncodedWtihDictionary(cookie));
}

QZHttpRequest postRequestWithURLAndCookie(const std::string &url,
                                          const std::optional<std::string> &body,
                                          const std::optional<std::string> &cookie)
{
    QZHttpRequest request;
    request.url = url;
    request.method = "POST";
    if (body && !body->empty()) {
        request.body.assign(body->c_str(), std::strlen(body->c_str()));
        // Counted from the stored body, not the argument, so the header matches the bytes held.
        request.setHeader("Content-Length", std::to_string(request.body.size()));
    }
    set_cookie(request, cookie);
    return request;
}

QZHttpRequest postRequestWithURLAndCookie(const std::string &url, const fnd::Dictionary &params,
                                          const fnd::Dictionary &cookie)
{
    return postRequestWithURLAndCookie(url, QZString::qz_urlEncodedWtihDictionary(params),
                                       QZCommonKitsNB::nb_cookieEncodedWtihDictionary(cookie));
}

fnd::UrlRequest uploadRequestWithURLAndData(const std::string &url, const fnd::Data &data)
{
    fnd::UrlRequest request(url);
    request.method = "POST";
    request.ignoreCache = true;
    request.timeout = 24;
    request.body.assign(data.begin(), data.end());
    request.setHeader("Content-Length", std::to_string(data.size()));
    request.setHeader("Connection", "Keep-alive");
    return request;
}

} // namespace QZHttpRequestNB
