// Placeholder: the range dispatcher is not built yet. Its module start and
// stop have nothing to set up.
#include "range_dispatcher.h"

int init_dispatcher_module(void)
{
    return 0;
}

int uninit_dispatcher_module(void)
{
    return 0;
}
