// How the proxy reaches the back ends: each fills the operation table with
// its own functions.
#pragma once

#include "zeb_decoder.h"

void ffdec_fill_ops(zeb_dec_ops *ops);
// The hardware H.264 back end (ios_h264_dec), wrapping the FFmpeg one.
void hwdec_fill_ops(zeb_dec_ops *ops);
