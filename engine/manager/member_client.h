// The member client in the manager: its start and stop, and the handlers
// of the gqm_member_ calls. The client itself (protocol, member record,
// saved login) lives with the service clients; the manager hands it its
// transfers, settings, system folder and tree store (member_host_ops).
#pragma once

#include <cstdint>

#include "em_frame.h"
#include "member_info.h"
#include "member_protocol.h" // member_set_bussiness_type

int init_member_modular(void);
int uninit_member_modular(void);

void member_set_callback(EM_CALL *call);    // callback (void (*)(int32_t, int32_t))
void member_login(EM_CALL *call);           // user name, password[, already hashed]
void member_sessionid_login(EM_CALL *call); // session id, user id
void member_logout(EM_CALL *call);
void member_keepalive_server(EM_CALL *call);
void member_get_info(EM_CALL *call);             // out tagGQM_MEMBER_INFO
void member_get_picture_filepath(EM_CALL *call); // out 1024-byte path buffer

// The manager's facilities as the member client sees them.
struct MEMBER_HOST;
const MEMBER_HOST *member_host_ops(void);
