// Handlers of the gqm_member_ calls: each reads its argument words, calls
// the member client and finishes the call with its status.
#include "member_account.h"
#include "member_client.h"

int init_member_modular(void)
{
    int ret = member_client_start(member_host_ops());
    // A failed start is followed by a stop, to undo whatever was already set up; the caller still
    // gets the start's error.
    if (ret != 0)
        uninit_member_modular();
    return ret;
}

int uninit_member_modular(void)
{
    member_client_stop();
    return 0;
}

void member_set_callback(EM_CALL *call)
{
    // The function pointer travels as an integer in the first argument word and is cast back here.
    em_finish_call(call,
                   member_client_set_callback(reinterpret_cast<member_event_fn>(call->arg[0])));
}

void member_login(EM_CALL *call)
{
    // The client call is evaluated before em_finish_call, which receives its status. The pointers
    // in the argument words must therefore stay valid until the call is finished.
    em_finish_call(call, member_client_login(reinterpret_cast<const char *>(call->arg[0]),
                                             reinterpret_cast<const char *>(call->arg[1]),
                                             static_cast<int32_t>(call->arg[2])));
}

void member_sessionid_login(EM_CALL *call)
{
    // The user id fits in one argument word, so it is passed by value and not by pointer.
    em_finish_call(call, member_client_sessionid_login(reinterpret_cast<const char *>(call->arg[0]),
                                                       static_cast<uint64_t>(call->arg[1])));
}

void member_logout(EM_CALL *call)
{
    em_finish_call(call, member_client_logout());
}

void member_keepalive_server(EM_CALL *call)
{
    em_finish_call(call, member_client_keepalive());
}

void member_get_info(EM_CALL *call)
{
    em_finish_call(call,
                   member_client_get_info(reinterpret_cast<tagGQM_MEMBER_INFO *>(call->arg[0])));
}

void member_get_picture_filepath(EM_CALL *call)
{
    em_finish_call(call,
                   member_client_get_picture_filepath(reinterpret_cast<char *>(call->arg[0])));
}
