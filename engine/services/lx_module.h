// The offline client module: start and stop, login (online through the
// user-information command, offline from the task cache) and logout, and the
// small entries that read the identity.
#pragma once

#include <cstdint>

#include "vaveri_host.h"
#include "vaveri_records.h"

// Starts the module with the manager's facilities (nothing when started):
// zeroes the state, empties the reply folder, registers zlib's inflate.
int lx_module_init(const VAVERI_HOST *host);
int lx_module_uninit(void);
bool lx_module_started(void);

int lx_login(const VAVERI_LOGIN_PARAM *param, uint32_t *id);
int lx_logout(void);
// -1 when not logged in; the flag tells whether the user's cache file exists.
int lx_has_list_cache(uint64_t user_id, int32_t *flag);
// -1 when not logged in; the cookie line is copied (1024 bytes) when set.
int lx_get_cookie(char *out);
