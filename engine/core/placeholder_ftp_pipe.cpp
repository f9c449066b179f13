// Stands in for the FTP data pipe until it is built: no pipe can take a range.
#include "ftp_pipe.h"
#include "pipe_interface.h"

int ftp_pipe_change_ranges(DATA_PIPE *, const RANGE *)
{
    return PI_ERR_NOT_BUILT;
}
