/*
 * Keeps the known answers beside the generator that rebuilds their messages, so that no message is
 * stored: a caller walks the rows up to the count, makes the bytes from the row's length and
 * compares its own digests with the two hex strings.
 */
#include "digest_table.h"

const DIGEST_CASE kDigestCases[] = {
    {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
    {1, "5ba93c9db0cff93f52b521d7420e43f6eda2784f", "93b885adfe0da089cdf634904fd59f71"},
    {55, "e7e036d462c840b6d8d00a5a056200c48e92b308", "1eec39e439a0686e0f16143c93e65544"},
    {56, "ba20bee37bc324bd95849d903be9173f49f8915b", "99d69c39ec90af2fb1496b6e9c6c764d"},
    {63, "a99c0a984b1c4837d91731c8777b091e85ff104d", "6bb048b09bcadbcdfd181977323cdfd0"},
    {64, "2dc6bbd1960538a79c4f4e55d9e1c0aa91c5fa0d", "e2ea14ec96ad97249814fe4e07e09782"},
    {65, "a67dc545e2f6e8ac566519cffeadf2904064db15", "6eefe2eaf8f76d19fb53cbf452e5a331"},
    {16383, "98fbb5d0d8d9e4e10a6c430f0b47ca6e76e6a792", "7372f2581676bb37264d732dfbc16c11"},
    {16384, "1ac20ae08b2b2f41c00570701e38031f1b785a13", "2f2217e5c573a65adc70089d702e1c74"},
    {16385, "2591752d364d84584beeadfe9f7e9f720ddc94ab", "3305590a795b4597f54771d41c240bb1"},
    {262143, "4594fbd3ad81cd915c80f7478af07e11ba40c718", "c705834e429cb6b359aa32068bea78fe"},
    {262144, "7002579dcb587582de7f661042819f15b46250c9", "79bb0afe516f43a9710fe1783bef93c6"},
    {262145, "b617480537b25299157463f1ea527feeb80b80c7", "edb61b92c4af2680f9838f11b96c2054"},
    {1048576, "c058519eb9d3e3426bf722e900beaeae7d100081", "900fad0e36be8d5ba0cb1653208c9f07"},
    {2097152, "3a53a3f4747cd4c029524c0b798ef23d06b2d04b", "6d5a279b00ef61c273ca7b1baa84f75d"},
    {2097153, "0d6f4421a7164cb90e25854aaa0ec5c840d6c569", "9799b4080dac69399b94806d27f6030e"},
};
// Counted here because only this file sees the array's size; the header declares it without a
// bound.
const size_t kDigestCaseCount = sizeof(kDigestCases) / sizeof(kDigestCases[0]);

std::vector<uint8_t> digest_case_message(uint32_t length)
{
    // The product wraps in 32-bit unsigned arithmetic: byte 0 is 0x00, byte 1 is 0x9e, byte 2 is
    // 0x3c (0x13c6ef362 cut to 0x3c6ef362). Changing the formula invalidates every digest above
    // but the empty message's.
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    return bytes;
}
