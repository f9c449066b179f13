/*
 * Keeps the passcode as one user-defaults string of scheme, iteration count, salt and digest, and
 * checks a candidate by deriving again with the stored salt and count. Since the count travels
 * with the value, a changed kIterations still reads older values that lie within the range
 * matches() accepts.
 */
#include "NBLogicPrivPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "NBLogicCenter.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_archive.h"
#include "fnd_user_defaults.h"

static const char kKey[] = "privatePassWord";
static const char kScheme[] = "pbkdf2-sha256";
static const int kIterations = 100000;
static const size_t kSaltSize = 16, kDigestSize = 32;

// Usage event 36 with the action: 1 saved, 2 cleared, 3 checked right, 4 wrong.
static void report_use(int32_t action)
{
    // The data manager may be absent; the event is still sent, only without its action recorded.
    if (const auto &data = NBSupportCore::shareSupportCore()->dataManager)
        data->reportData->iActionPromoter = action;
    NBSendUsageEvent(36);
}

static bool derive(const std::string &passcode, const fnd::Data &salt, int iterations,
                   fnd::Data *digest)
{
    // Sized first, because PKCS5_PBKDF2_HMAC writes kDigestSize bytes into the buffer and
    // allocates nothing.
    digest->assign(kDigestSize, 0);
    return PKCS5_PBKDF2_HMAC(passcode.data(), static_cast<int>(passcode.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(kDigestSize), digest->data()) == 1;
}

bool NBLogicPrivPassword::existPassWord()
{
    return !fnd::UserDefaults::standard().objectForKey(kKey).isNull();
}

bool NBLogicPrivPassword::savePassWord(const std::string &passcode)
{
    fnd::Data salt(kSaltSize), digest;
    // Each save draws a new salt, so the same passcode gives a different string every time.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        !derive(passcode, salt, kIterations, &digest))
        return false;
    std::string stored = std::string(kScheme) + "$" + std::to_string(kIterations) + "$" +
                         QZCommonKitsNB::base64Encode(salt) + "$" +
                         QZCommonKitsNB::base64Encode(digest);
    bool saved = fnd::UserDefaults::standard().setObject(kKey, fnd::Value(stored));
    if (saved)
        report_use(1);
    return saved;
}

void NBLogicPrivPassword::clearPassWord()
{
    fnd::UserDefaults::standard().removeObjectForKey(kKey);
    report_use(2);
}

bool NBLogicPrivPassword::checkPassWord(const std::string &passcode)
{
    bool right = matches(passcode);
    report_use(right ? 3 : 4);
    return right;
}

bool NBLogicPrivPassword::matches(const std::string &passcode)
{
    std::string stored = fnd::UserDefaults::standard().stringForKey(kKey);
    // scheme $ iterations $ salt $ digest
    size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    // Without any '$', a + 1 wraps to 0 and the later searches fail too. With a single one, c
    // finds it again from the start, so b has to be tested as well.
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
        stored.compare(0, a, kScheme) != 0)
        return false;
    long iterations = std::strtol(stored.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
    fnd::Data salt, expect, digest;
    // The count must lie in 1 to 1000000 before it is used, which bounds the time of a check and
    // keeps the cast to int exact.
    if (iterations < 1 || iterations > 10 * kIterations ||
        !fnd::base64Decode(stored.substr(b + 1, c - b - 1), &salt) ||
        !fnd::base64Decode(stored.substr(c + 1), &expect) || expect.size() != kDigestSize ||
        !derive(passcode, salt, static_cast<int>(iterations), &digest))
        return false;
    // Both buffers hold exactly kDigestSize bytes here: expect was measured above and derive()
    // sized digest.
    return CRYPTO_memcmp(digest.data(), expect.data(), kDigestSize) == 0;
}
