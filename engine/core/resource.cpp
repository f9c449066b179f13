/*
 * Edits the common head of a resource record in place, with no locking and no null check, so
 * callers must pass a live head.
 */
#include "resource.h"

#include <cstring>

int init_resource_info(RESOURCE *resource, uint32_t kind)
{
    // Clears the head alone, so fields that a kind's record holds after it keep their old bytes;
    // state 0 is RESOURCE_STATE_NEW.
    std::memset(resource, 0, sizeof *resource);
    resource->kind = kind;
    resource->max_retries = RESOURCE_DEFAULT_MAX_RETRIES;
    return 0;
}

int uninit_resource_info(RESOURCE *)
{
    return 0;
}

uint32_t get_resource_type(const RESOURCE *resource)
{
    return resource->kind;
}

uint32_t get_resource_state(const RESOURCE *resource)
{
    return resource->state;
}

int set_resource_state(RESOURCE *resource, uint32_t state)
{
    resource->state = state;
    return 0;
}

uint32_t get_resource_level(const RESOURCE *resource)
{
    return resource->level;
}

int set_resource_level(RESOURCE *resource, uint32_t level)
{
    resource->level = level;
    return 0;
}

int set_resource_err_code(RESOURCE *resource, uint32_t code)
{
    resource->last_error_code = code;
    return 0;
}

int set_resource_max_retry_time(RESOURCE *resource, uint32_t max_retries)
{
    resource->max_retries = max_retries;
    return 0;
}

uint32_t inc_resource_error_times(RESOURCE *resource)
{
    // Counts before returning, so the first blame answers 1.
    return ++resource->error_times;
}
