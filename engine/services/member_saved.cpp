// The saved login. The password check sits at offset 1180 of the record:
// a version byte, a 16-byte salt and the 32-byte PBKDF2-HMAC-SHA256 of the
// password text; the 65 bytes from offset 1179 are zero otherwise, and a
// loaded record gives them back as zeros, so no copy of the record the
// application reads carries them.
#include "member_saved.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "member_record.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_string.h"
#include "ov_time.h"

namespace
{

// Keeps one saved login per user name in the host's store and gives it back when the password
// matches and the membership still runs. Saving encodes the record, then puts the password check
// into its reserved area, then writes the file; the check has to come second because encoding
// overwrites the whole buffer. Loading goes the other way: the check is verified on the raw bytes,
// its area is zeroed, and the record is decoded and tested for expiry. All four public operations
// reach the file through the same name encoding, so a change there orphans existing files.
enum : uint32_t {
    CHECK_VERSION = 1,
    SALT_SIZE = 16,
    KEY_SIZE = 32,
    ITERATIONS = 100000,
    CHECK_AT = MEMBER_SECRET_OFFSET + 1,
    SALT_AT = CHECK_AT + 1,
    KEY_AT = SALT_AT + SALT_SIZE,
    NODE_NAME_SIZE = 512,
    EXPIRY_DIGITS = 8,
};

// The key starts at 1197 and ends before 1229, inside the area that ends before 1244.
static_assert(KEY_AT + KEY_SIZE <= MEMBER_SECRET_OFFSET + MEMBER_SECRET_SIZE);

enum : int32_t { WRONG_PASSWORD = 3 };

const char kSuffix[] = ".acnt";

// A leading dot is not plain, so ".." becomes "%2E." and cannot act as a parent folder.
bool plain_byte(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '@' || (c == '.' && !first);
}

// Salt size, iteration count and digest all shape the key: changing one makes existing files fail
// their check, and loading then deletes them. OpenSSL reports success as 1, which becomes 0 here.
int derive(const char *password, const uint8_t *salt, uint8_t *key)
{
    int ok = PKCS5_PBKDF2_HMAC(password, static_cast<int>(ov_strlen(password)), salt, SALT_SIZE,
                               ITERATIONS, EVP_sha256(), KEY_SIZE, key);
    return ok == 1 ? 0 : OV_ERR_GENERIC;
}

int write_check(const char *password, uint8_t *record)
{
    // Removes what the encoded picture path left in this area, so the unused bytes around the
    // check are zero.
    std::memset(record + MEMBER_SECRET_OFFSET, 0, MEMBER_SECRET_SIZE);
    record[CHECK_AT] = CHECK_VERSION;
    // A fresh salt for each save gives the same password a different key each time.
    if (RAND_bytes(record + SALT_AT, SALT_SIZE) != 1)
        return OV_ERR_GENERIC;
    return derive(password, record + SALT_AT, record + KEY_AT);
}

// 0, -1 without a check, 3 when the password differs.
int verify_check(const char *password, const uint8_t *record)
{
    if (record[CHECK_AT] != CHECK_VERSION)
        return OV_ERR_GENERIC;
    uint8_t key[KEY_SIZE];
    if (derive(password, record + SALT_AT, key) != 0)
        return OV_ERR_GENERIC;
    // The comparison takes the same time wherever the keys differ, unlike memcmp.
    return CRYPTO_memcmp(key, record + KEY_AT, KEY_SIZE) == 0 ? 0 : WRONG_PASSWORD;
}

// A character that is not a digit counts as 0; the caller must provide from + count readable
// characters.
int32_t digits(const char *text, uint32_t from, uint32_t count)
{
    int32_t n = 0;
    for (uint32_t i = from; i < from + count; ++i)
        n = n * 10 + (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : 0);
    return n;
}

// A membership with an expiry date ("YYYYMMDD...") is usable until that day.
bool expired(const tagGQM_MEMBER_INFO *info)
{
    const char *expiry = info->_expire_date;
    if (info->_is_vip == 0 || expiry[0] == '\0')
        return false;
    // The zero padding keeps digits() inside the buffer for short dates: "202512" reads as
    // 20251200.
    char padded[EXPIRY_DIGITS + 1] = {};
    ov_snprintf(padded, sizeof padded, "%s", expiry);
    int32_t until =
        digits(padded, 0, 4) * 10000 + digits(padded, 4, 2) * 100 + digits(padded, 6, 2);
    OV_LOCAL_TIME now = {};
    ov_local_time(&now);
    // Both sides are YYYYMMDD numbers, so plain comparison orders them by date; the expiry day
    // itself still counts as valid.
    return now.year * 10000 + now.month * 100 + now.day > until;
}

} // namespace

void member_saved_file_name(const char *user_name, char name[MEMBER_SAVED_NAME_SIZE])
{
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t at = 0;
    // 256 less the 6 suffix bytes, terminator included, leaves 250. The loop asks for three free
    // bytes per character, so an escape is not split and a longer name is cut.
    const uint32_t room = MEMBER_SAVED_NAME_SIZE - sizeof kSuffix;
    for (const char *p = user_name; *p && at + 3 <= room; ++p) {
        if (plain_byte(*p, p == user_name)) {
            name[at++] = *p;
            continue;
        }
        // Unsigned, so bytes from 0x80 up index kHex correctly; "+" (0x2B) becomes "%2B".
        uint8_t b = static_cast<uint8_t>(*p);
        name[at++] = '%';
        name[at++] = kHex[b >> 4];
        name[at++] = kHex[b & 15];
    }
    std::memcpy(name + at, kSuffix, sizeof kSuffix);
}

bool member_saved_exists(const MEMBER_HOST *host, const char *user_name)
{
    char name[MEMBER_SAVED_NAME_SIZE];
    member_saved_file_name(user_name, name);
    return host->saved_exists(name) != 0;
}

int member_saved_delete(const MEMBER_HOST *host, const char *user_name)
{
    char name[MEMBER_SAVED_NAME_SIZE];
    member_saved_file_name(user_name, name);
    return host->saved_delete(name);
}

int member_saved_load(const MEMBER_HOST *host, const char *user_name, const char *password,
                      tagGQM_MEMBER_INFO *info)
{
    char name[MEMBER_SAVED_NAME_SIZE];
    member_saved_file_name(user_name, name);
    // Bytes the read does not fill stay zero, so a file too short to hold the version byte fails
    // the check.
    uint8_t data[MEMBER_RECORD_SIZE] = {};
    uint32_t length = sizeof data;
    char node_name[NODE_NAME_SIZE];
    int ret = host->saved_read(name, data, &length, node_name, sizeof node_name);
    // A failed read passes on the store's code and leaves the file in place.
    if (ret != 0)
        return ret;
    ret = verify_check(password, data);
    tagGQM_MEMBER_INFO loaded;
    if (ret == 0) {
        std::memset(data + MEMBER_SECRET_OFFSET, 0, MEMBER_SECRET_SIZE);
        member_decode_record(data, length, &loaded);
        if (expired(&loaded))
            ret = OV_ERR_GENERIC;
    }
    // Covers a failed check and an expired membership alike. The caller's record is untouched on
    // this path, and loaded has been filled only when ret is still 0.
    if (ret != 0) {
        host->saved_delete(name);
        return ret;
    }
    *info = loaded;
    return 0;
}

int member_saved_save(const MEMBER_HOST *host, const char *user_name, const char *password,
                      const tagGQM_MEMBER_INFO *info)
{
    char name[MEMBER_SAVED_NAME_SIZE];
    member_saved_file_name(user_name, name);
    uint8_t data[MEMBER_RECORD_SIZE];
    member_encode_record(info, data);
    int ret = write_check(password, data);
    uint32_t now = 0;
    ov_time(&now);
    char node_name[16];
    ov_snprintf(node_name, sizeof node_name, "%u", now);
    if (ret == 0)
        ret = host->saved_write(name, node_name, data, sizeof data);
    // Also runs when the check could not be made, so an earlier file under this name goes too.
    if (ret != 0)
        host->saved_delete(name);
    // The buffer holds session data and the password check; unlike a plain memset, this clearing
    // is not optimised away.
    OPENSSL_cleanse(data, sizeof data);
    return ret;
}
