// Request builders of the application's server interfaces (the NB group of
// the framework's request class): GET, POST and upload requests that carry
// a cookie text. They only build; the caller gives the request its token
// and user data and sends it through QZHttpManager.
#pragma once

#include <optional>
#include <string>

#include "QZHttpManager.h"
#include "fnd_url.h"
#include "fnd_value.h"

namespace QZHttpRequestNB
{

// GET of url, or "url?query" when the query is present and not empty; the
// "Cookie" header holds the cookie text when there is one.
QZHttpRequest requestWithURLAndCookie(const std::string &url,
                                      const std::optional<std::string> &query,
                                      const std::optional<std::string> &cookie);
// The query made of URL-encoded parameters joined by "&", the cookie text
// of the cookie dictionary ("k=v;" per entry).
QZHttpRequest requestWithURLAndCookie(const std::string &url, const fnd::Dictionary &params,
                                      const fnd::Dictionary &cookie);
// POST; a present, non-empty body text goes as its UTF-8 bytes (up to the
// first zero byte) with their count as "Content-Length".
QZHttpRequest postRequestWithURLAndCookie(const std::string &url,
                                          const std::optional<std::string> &body,
                                          const std::optional<std::string> &cookie);
QZHttpRequest postRequestWithURLAndCookie(const std::string &url, const fnd::Dictionary &params,
                                          const fnd::Dictionary &cookie);
// A plain POST of data that ignores cached data, with a time-out of 24 s,
// "Content-Length" and "Connection: Keep-alive".
fnd::UrlRequest uploadRequestWithURLAndData(const std::string &url, const fnd::Data &data);

} // namespace QZHttpRequestNB
