// The saved login: one file of the manager's tree store per user name,
// holding the member record of the last successful login, used when the
// servers cannot be reached. The password is never stored: the record
// carries a salted, slow hash of it (PBKDF2-HMAC-SHA256) in the area the
// record keeps for the password check, and the check compares hashes.
#pragma once

#include <cstdint>

#include "member_host.h"
#include "member_info.h"

enum : uint32_t {
    MEMBER_SAVED_NAME_SIZE = 256, // file names of saved logins
};

// "<user name>.acnt", with every byte other than letters, digits, "-", "_",
// "@" and a "." that does not start the name written as "%XX": a user name
// can never name a path outside the system folder.
void member_saved_file_name(const char *user_name, char name[MEMBER_SAVED_NAME_SIZE]);

bool member_saved_exists(const MEMBER_HOST *host, const char *user_name);
int member_saved_delete(const MEMBER_HOST *host, const char *user_name);
// The saved record when its password check passes and its membership has
// not expired; otherwise the file is deleted and -1 (no record, no check,
// expired), 3 (another password) or the tree store's code is returned.
int member_saved_load(const MEMBER_HOST *host, const char *user_name, const char *password,
                      tagGQM_MEMBER_INFO *info);
// Writes the file anew with the record and the password check; no file is
// left when that fails.
int member_saved_save(const MEMBER_HOST *host, const char *user_name, const char *password,
                      const tagGQM_MEMBER_INFO *info);
