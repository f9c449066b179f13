// The member client: login, keep-alive and member information from the
// service's member servers. Handlers as in dt_task_list.h.
#pragma once

#include <cstdint>

#include "em_frame.h"

int init_member_modular(void);
int uninit_member_modular(void);
int32_t member_set_bussiness_type(int32_t type);

void member_set_callback(EM_CALL *call);
void member_login(EM_CALL *call);
void member_sessionid_login(EM_CALL *call);
void member_logout(EM_CALL *call);
void member_keepalive_server(EM_CALL *call);
void member_get_info(EM_CALL *call);
void member_get_picture_filepath(EM_CALL *call); // out 1024-byte path buffer
