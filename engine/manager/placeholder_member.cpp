// Stand-in for the member client until it is built: every request fails
// with GQM_ERR_NOT_BUILT.
#include <atomic>

#include "gqm_api.h"
#include "member_client.h"

namespace
{

// Atomic, so a store from one thread cannot race with an access from another; zero until the first
// store.
std::atomic<int32_t> g_business_type;

// Finishes the call without reading its arguments, so output locations the caller passed keep
// their old contents.
void not_built(EM_CALL *call)
{
    em_finish_call(call, GQM_ERR_NOT_BUILT);
}

} // namespace

int init_member_modular(void)
{
    return 0;
}

int uninit_member_modular(void)
{
    return 0;
}

// Returns the type just stored, not the previous one: passing 3 gives 3. No range check is made.
int32_t member_set_bussiness_type(int32_t type)
{
    g_business_type.store(type);
    return type;
}

void member_set_callback(EM_CALL *call)
{
    not_built(call);
}

void member_login(EM_CALL *call)
{
    not_built(call);
}

void member_sessionid_login(EM_CALL *call)
{
    not_built(call);
}

void member_logout(EM_CALL *call)
{
    not_built(call);
}

void member_keepalive_server(EM_CALL *call)
{
    not_built(call);
}

void member_get_info(EM_CALL *call)
{
    not_built(call);
}

void member_get_picture_filepath(EM_CALL *call)
{
    not_built(call);
}
