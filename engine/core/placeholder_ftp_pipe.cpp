// Stands in for the FTP data pipe until it is built: no pipe can take a range.
#include "ftp_pipe.h"
#include "pipe_interface.h"

int ftp_pipe_change_ranges(DATA_PIPE *, const RANGE *)
{
    return PI_ERR_NOT_BUILT;
}

// Nothing to set up until the module is built.
int init_ftp_pipe_module(void)
{
    return 0;
}

int uninit_ftp_pipe_module(void)
{
    return 0;
}
