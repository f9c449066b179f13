// Stands in for the HTTP data pipe until it is built: no pipe can take a range.
#include "http_pipe.h"
#include "pipe_interface.h"

int http_pipe_change_ranges(DATA_PIPE *, const RANGE *)
{
    return PI_ERR_NOT_BUILT;
}
