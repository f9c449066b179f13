// Stands in for the HTTP data pipe until it is built: no pipe can take a range.
#include "http_pipe.h"
#include "pipe_interface.h"

int http_pipe_change_ranges(DATA_PIPE *, const RANGE *)
{
    return PI_ERR_NOT_BUILT;
}

// Nothing to set up until the module is built.
int init_http_pipe_module(void)
{
    return 0;
}

int uninit_http_pipe_module(void)
{
    return 0;
}
