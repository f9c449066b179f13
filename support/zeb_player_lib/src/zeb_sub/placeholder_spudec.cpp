// The DVD sub-picture decoder is not built yet: no decoder ever holds a
// picture, so none is visible and nothing is drawn.
#include "spudec.h"

int spudec_visible(spu_decoder *)
{
    return 0;
}

void spudec_calc_bbox(spu_decoder *, unsigned int, unsigned int, unsigned int *bbox)
{
    bbox[0] = bbox[1] = bbox[2] = bbox[3] = 0;
}

void spudec_draw_scaled(spu_decoder *, unsigned int, unsigned int, spu_draw_func, void *) {}
