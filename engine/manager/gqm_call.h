// How the gqm_ functions carry a call: the common checks, the argument
// words, and the post that waits for the handler.
#pragma once

#include <concepts>
#include <cstdint>

#include "em_frame.h"

// -1 before gqm_init; else the manager's critical error (0x0FFFFFFF as -1), else 0.
int gqm_check_init_and_critical(void);
bool gqm_is_initialized(void);
// A folder argument: null, empty, length 0 or 512 and more give 1624; a
// folder that does not exist 102438.
int gqm_check_folder(const char *path, uint32_t length);
// The common checks, then the call carried with its arguments.
int gqm_checked_call(em_call_fn handler, const uintptr_t *args, uint32_t count);
// The call carried without checks.
int gqm_carry(em_call_fn handler, const uintptr_t *args, uint32_t count);
// For calls that can address a play-only VOD task: ids above
// GQM_VOD_ID_BASE go to the VOD handler.
em_call_fn gqm_route(uint32_t task_id, em_call_fn list_handler, em_call_fn vod_handler);

// One argument word.
inline uintptr_t gqm_word(const volatile void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}
template <std::integral T> inline uintptr_t gqm_word(T value)
{
    return static_cast<uintptr_t>(value);
}
template <typename R, typename... A> inline uintptr_t gqm_word(R (*fn)(A...))
{
    return reinterpret_cast<uintptr_t>(fn);
}

template <typename... A> int gqm_call(em_call_fn handler, A... args)
{
    const uintptr_t words[] = {gqm_word(args)..., 0};
    return gqm_checked_call(handler, words, sizeof...(A));
}
