/*
 * Starts the engine's offline login from a member record and hands the result back as the
 * application's three figures. The caller's function pointer travels as the request's user_data,
 * so on_result needs no shared state to find whom to tell.
 */
#include "NBVaveriLogin.h"

#include <algorithm>

#include "vaveri_records.h"

static void on_result(VAVERI_LOGIN_RESULT *result)
{
    if (!result || !result->head.user_data)
        return;
    NBVaveriLoginResult out;
    out.result = result->head.result;
    out.availableSpace = result->available_space;
    out.totalSpace = result->total_space;
    reinterpret_cast<NBVaveriLoginDone>(result->head.user_data)(out);
}

int NBVaveriLogin(const tagGQM_MEMBER_INFO &info, NBVaveriLoginDone done)
{
    VAVERI_LOGIN_PARAM login{};
    login.user_id = info._userid;
    // A new account signs in by its number, others by name.
    login.account_number = info._is_new != 0 ? info._username : nullptr;
    login.account_name = info._is_new == 0 ? info._username : nullptr;
    login.vip_rank = info._vip_rank;
    login.session_id = info._session_id;
    login.jump_key = reinterpret_cast<const uint8_t *>(info._jumpkey);
    // The length is capped at the size of the record's own field, so a larger _jumpkey_len cannot
    // send the engine reading beyond it.
    login.jump_key_length = std::min<uint32_t>(info._jumpkey_len, sizeof info._jumpkey);
    login.user_data = reinterpret_cast<uintptr_t>(done);
    login.callback = on_result;
    uint32_t action = 0;
    return gqm_vaveri_login(&login, &action);
}
