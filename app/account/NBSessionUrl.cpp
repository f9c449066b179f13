/*
 * Walks the query once from left to right, cutting it into name and value pairs. The pieces are
 * views into the caller's text, and only the values that are kept get copied, so the result does
 * not depend on the URL staying alive.
 */
#include "NBSessionUrl.h"

#include <charconv>

namespace
{

// The query: after the first "?", up to a "#".
std::string_view query_of(std::string_view url)
{
    size_t start = url.find('?');
    if (start == std::string_view::npos)
        return {};
    std::string_view query = url.substr(start + 1);
    // Without a "#", find gives npos and substr keeps everything to the end.
    return query.substr(0, query.find('#'));
}

std::string bounded(std::string_view value)
{
    return std::string(value.substr(0, kNBSessionUrlValueRoom));
}

// Digits only, no sign or blank, and no overflow.
uint64_t decimal_or_zero(std::string_view text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing characters: "12a" parses as 12 but stops at "a", so the
    // answer is 0.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

} // namespace

NBSessionUrl NBReadSessionUrl(std::string_view url)
{
    NBSessionUrl out;
    // Flags rather than tests for empty values, so that in "username=&username=bob" the empty
    // first one counts.
    bool have_session = false, have_user = false, have_name = false;
    std::string_view rest = query_of(url);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Only the first "=" separates, so "session_id=ab=c" gives "ab=c".
        size_t eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (name == "session_id" && !have_session) {
            have_session = true;
            out.sessionId = bounded(value);
        } else if (name == "userid" && !have_user) {
            have_user = true;
            out.userId = decimal_or_zero(value);
        } else if (name == "username" && !have_name) {
            have_name = true;
            out.userName = bounded(value);
        }
    }
    return out;
}
