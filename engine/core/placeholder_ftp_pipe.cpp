// Stands in for the FTP data pipe and resource until they are built: no FTP
// resource can be made (PI_ERR_NOT_BUILT), so no pipe can be opened on one
// and no pipe can take a range.
#include "ftp_pipe.h"
#include "ftp_resource.h"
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

int ftp_resource_create(const char *, uint32_t, uint32_t, RESOURCE **)
{
    return PI_ERR_NOT_BUILT;
}

int ftp_resource_destroy(RESOURCE **)
{
    return PI_ERR_NOT_BUILT;
}

uint32_t ftp_resource_is_support_range(RESOURCE *)
{
    return 0;
}

int ftp_resource_get_file_name(RESOURCE *, char *, uint32_t, uint32_t)
{
    return 0;
}

int ftp_pipe_create(void *, RESOURCE *, DATA_PIPE **)
{
    return PI_ERR_NOT_BUILT;
}

int ftp_pipe_open(DATA_PIPE *)
{
    return PI_ERR_NOT_BUILT;
}

int ftp_pipe_close(DATA_PIPE *)
{
    return PI_ERR_NOT_BUILT;
}

int ftp_pipe_get_speed(DATA_PIPE *)
{
    return PI_ERR_NOT_BUILT;
}
