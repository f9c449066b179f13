// The DVD sub-picture decoder, as far as the picture composition uses it.
#pragma once

struct spu_decoder;

// Receives one picture: its place, size, grey and alpha planes and stride.
typedef void (*spu_draw_func)(void *target, int x0, int y0, int w, int h, unsigned char *src,
                              unsigned char *srca, int stride);

// Non-zero when a picture is due now.
int spudec_visible(spu_decoder *spu);
// The current picture's bounding box on an output of the given size.
void spudec_calc_bbox(spu_decoder *spu, unsigned int dxs, unsigned int dys, unsigned int *bbox);
void spudec_draw_scaled(spu_decoder *spu, unsigned int dxs, unsigned int dys, spu_draw_func draw,
                        void *target);
