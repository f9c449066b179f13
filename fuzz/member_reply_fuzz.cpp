// Member server replies on arbitrary bytes: the login, user-information,
// ping and portal parsers and the membership text never read past the
// input, keep every text within its field, and never leave a portal list
// longer than its room.
#include <cstdint>
#include <cstring>
#include <vector>

#include "member_wire.h"

namespace
{

void check_text(const char *text, size_t room)
{
    if (strnlen(text, room) == room)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the end is caught.
    std::vector<char> bytes(data, data + size);
    const char *in = bytes.empty() ? nullptr : bytes.data();
    uint32_t length = static_cast<uint32_t>(size);
    MEMBER_REPLY r = {};
    int32_t result = 0;
    if (member_parse_login_reply(in, length, &result, &r) == 0 && result == 0) {
        check_text(r.account_name, sizeof r.account_name);
        check_text(r.session_id, sizeof r.session_id);
        check_text(r.jumpkey, sizeof r.jumpkey);
        check_text(r.picture_url, sizeof r.picture_url);
        member_rewrite_picture_url(r.picture_url, sizeof r.picture_url);
        check_text(r.picture_url, sizeof r.picture_url);
    }
    if (member_parse_user_info_reply(in, length, &result, &r) == 0 && result == 0)
        check_text(r.nickname, sizeof r.nickname);
    uint8_t status = 0;
    member_parse_ping_reply(in, length, &result, &status);
    MEMBER_SERVER_LIST list = {};
    list.count = 1;
    uint32_t found = 0;
    if (member_parse_portal_reply(in, length, &list, &found) == 0 && found >= MEMBER_LIST_SIZE)
        __builtin_trap();
    MEMBER_REPLY cache = {};
    member_parse_cache_reply(in, length, &cache);
    check_text(cache.payname, sizeof cache.payname);
    check_text(cache.expire, sizeof cache.expire);
    return 0;
}
