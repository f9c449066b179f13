// The movie-info record the host builds for a network movie: copied whole
// into the player and handed to the engine with the VOD task it names.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct zeb_movie_info {
    uint32_t reserved0;
    char url[1024];
    uint8_t reserved1[1024];
    char extra[256];  // extra text for the VOD task
    uint32_t task_id; // 0 while no task exists yet
    uint8_t reserved2[12];
    char cookie[1024]; // a cookie only when it contains "Cookie:"
    uint32_t vod_mode;
    uint64_t file_size;
};
#pragma pack(pop)
static_assert(sizeof(zeb_movie_info) == 3360);
static_assert(offsetof(zeb_movie_info, extra) == 2052);
static_assert(offsetof(zeb_movie_info, task_id) == 2308);
static_assert(offsetof(zeb_movie_info, cookie) == 2324);
static_assert(offsetof(zeb_movie_info, vod_mode) == 3348);
static_assert(offsetof(zeb_movie_info, file_size) == 3352);
