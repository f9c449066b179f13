// The urgent file: where a critical error appends the stack trace of the
// thread that recorded it. The engine writes no other log.
#pragma once

#include <cstdint>

#include "ov_errors.h"

// Longest folder text kept for the urgent file, before its name is appended.
enum : uint32_t { OV_URGENT_DIR_MAX = 511 };

// Keeps path up to and including its last "/" ("./" when it has none) and
// appends "de_urgent_file.txt". 1624 for a null path or a folder longer than
// 511 characters; the previous setting then stays.
int set_urgent_file_path(const char *path);
// Copies the full urgent file path (empty when none is set) into buf; 1624
// when it does not fit.
int get_urgent_file_path(char *buf, uint32_t capacity);
// Appends the caller's stack (at most 20 frames, this function left out)
// between a start and an end line. -1 when no path is set, else the result of
// opening or writing the file.
int print_strace_to_file(void);

int ov_log_init(void);
int ov_log_uninit(void);
