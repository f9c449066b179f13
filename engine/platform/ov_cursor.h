// Byte cursors: read and write integers of 1, 2, 4 and 8 bytes in big-endian
// or little-endian order at a moving position. The cursor is the caller's
// byte pointer and its signed count of bytes left. Each operation checks the
// count, then lowers it by the width and moves the pointer on; when fewer
// bytes are left than the width it returns OV_ERR_BUFFER_SHORT and neither
// changes, so a parser stops at the first short field knowing how much it used.
#pragma once

#include <cstdint>

int ov_get_int8(char **buf, int32_t *left, int8_t *value);
int ov_set_int8(char **buf, int32_t *left, int8_t value);
int ov_get_int16_from_bg(char **buf, int32_t *left, int16_t *value);
int ov_set_int16_to_bg(char **buf, int32_t *left, int16_t value);
int ov_get_int32_from_bg(char **buf, int32_t *left, int32_t *value);
int ov_set_int32_to_bg(char **buf, int32_t *left, int32_t value);
int ov_get_int16_from_lt(char **buf, int32_t *left, int16_t *value);
int ov_set_int16_to_lt(char **buf, int32_t *left, int16_t value);
int ov_get_int32_from_lt(char **buf, int32_t *left, int32_t *value);
int ov_set_int32_to_lt(char **buf, int32_t *left, int32_t value);
int ov_get_int64_from_lt(char **buf, int32_t *left, int64_t *value);
int ov_set_int64_to_lt(char **buf, int32_t *left, int64_t value);
// Raw bytes. A length of 0 reads nothing and succeeds; writing 0 bytes (or a
// negative length either way) is OV_ERR_INVALID_ARGUMENT.
int ov_get_bytes(char **buf, int32_t *left, char *dst, int32_t length);
int ov_set_bytes(char **buf, int32_t *left, const char *src, int32_t length);
