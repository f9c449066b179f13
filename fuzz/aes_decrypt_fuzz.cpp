// Passphrase AES decryption of arbitrary cipher text: the first byte picks
// the passphrase length, the rest is the cipher text.
#include <cstdint>
#include <string>
#include <vector>

#include "ov_aes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    size_t pass_len = data[0] % 32 + 1;
    if (size < 1 + pass_len)
        return 0;
    std::string pass(reinterpret_cast<const char *>(data + 1), pass_len);
    pass = pass.c_str(); // a zero inside ends the passphrase early
    const uint8_t *cipher = data + 1 + pass_len;
    uint32_t len = (uint32_t)(size - 1 - pass_len);
    std::vector<uint8_t> out(len ? len : 1);
    uint32_t out_len = len;
    int rc = ov_aes_decrypt(pass.c_str(), cipher, len, out.data(), &out_len);
    if ((rc == 0 && (out_len > len || len - out_len < 1 || len - out_len > 16)) ||
        (rc != 0 && out_len != 0))
        __builtin_trap();
    return 0;
}
