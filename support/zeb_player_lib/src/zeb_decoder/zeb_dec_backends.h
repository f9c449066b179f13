// How the proxy reaches the back ends: each fills the operation table with
// its own functions.
#pragma once

#include "zeb_decoder.h"

enum : int {
    ZEB_DEC_ERR_NOT_BUILT = 1,
};

void ffdec_fill_ops(zeb_dec_ops *ops);
// 0 when filled; ZEB_DEC_ERR_NOT_BUILT while the hardware back end is absent.
int hwdec_fill_ops(zeb_dec_ops *ops);
