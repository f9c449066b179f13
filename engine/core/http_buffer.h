// The pool of 2048-byte buffers that HTTP pipes read reply heads and the
// body bytes that came with a head into. Engine thread only.
#pragma once

#include <cstdint>

enum : uint32_t { HTTP_HEAD_BUFFER_SIZE = 2048 };

int init_http_buffer_pool(void);
int uninit_http_buffer_pool(void);
// One buffer of HTTP_HEAD_BUFFER_SIZE bytes.
int http_get_1024_buffer(char **buffer);
// Gives the buffer back and clears the caller's pointer; a null one is ignored.
int http_release_1024_buffer(char **buffer);
