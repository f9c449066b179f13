// The manager's version and the check of the core engine's version.
#include "em_link.h"
#include "gq_api.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_number.h"
#include "ov_string.h"

namespace
{

const char kManagerVersion[] = "1.9.0";
const char kJoin[] = " -- ";

// The decimal number that starts at *text and ends in "." ; false when no
// "." follows. *text moves past the ".".
bool next_component(const char **text, int32_t *value)
{
    const char *dot = ov_strchr(*text, '.', 0);
    if (dot == nullptr)
        return false;
    *value = ov_atoi(*text);
    *text = dot + 1;
    return true;
}

} // namespace

int32_t em_get_version(char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return OV_ERR_INVALID_ARGUMENT;
    ov_snprintf(buffer, size, "%s", kManagerVersion);
    const char *core = gq_get_version();
    if (core != nullptr && core[0] != 0 &&
        sizeof kManagerVersion - 1 + sizeof kJoin - 1 + ov_strlen(core) < size)
        ov_snprintf(buffer, size, "%s%s%s", kManagerVersion, kJoin, core);
    return 0;
}

int32_t em_is_version_text_ok(const char *version)
{
    if (version == nullptr)
        return 0;
    int32_t major = 0, minor = 0, patch = 0;
    if (!next_component(&version, &major) || major < 1)
        return 0;
    if (major > 1)
        return 1;
    if (!next_component(&version, &minor))
        return 0;
    if (minor != 3)
        return minor > 3 ? 1 : 0;
    return next_component(&version, &patch) && patch > 2 ? 1 : 0;
}

int32_t em_is_gq_version_ok(void)
{
    return em_is_version_text_ok(gq_get_version());
}
