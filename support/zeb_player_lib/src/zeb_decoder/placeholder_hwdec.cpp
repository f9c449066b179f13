// The hardware H.264 back end is not built yet: it fills nothing, and the
// proxy keeps the FFmpeg back end.
#include "zeb_dec_backends.h"

int hwdec_fill_ops(zeb_dec_ops *)
{
    return ZEB_DEC_ERR_NOT_BUILT;
}
