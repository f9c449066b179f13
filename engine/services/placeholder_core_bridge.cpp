// Stands in for the engine manager's core bridge until it is built: there
// is no core engine behind it, so its version text is empty (and the
// version check refuses it).
#include "em_core_bridge.h"

const char *igq_get_version(void)
{
    return "";
}
