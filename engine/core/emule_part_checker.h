// The part checker of an eMule data manager: every part whose units have all
// arrived is read back one unit at a time through the file record (from
// memory or disk), hashed with MD4 over the part's own bytes and compared
// with the part's entry of the hash set. One part at a time; the others wait
// in arrival order. Engine thread only.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_md4.h"
#include "ov_range.h"

struct EMULE_DATA_MANAGER;
struct EMULE_PART_READ;

struct EMULE_PART_CHECKER {
    EMULE_DATA_MANAGER *dm;
    LIST queue;            // part indexes waiting, oldest first
    uint32_t current;      // EMULE_NO_PART when idle
    EMULE_PART_READ *read; // the one-unit read request and its buffer
    RANGE units;           // what is left of the current part's units
    MD4_CTX md4;
    uint32_t msg_id; // a delayed retry or the next start; 0 when none
};

int emule_part_checker_init(EMULE_PART_CHECKER *checker, EMULE_DATA_MANAGER *dm);
int emule_part_checker_uninit(EMULE_PART_CHECKER *checker);
// Queues every part the unit range touches that is fully received and not
// yet verified; an idle checker starts on the next turn.
int emule_part_checker_recv_range(EMULE_PART_CHECKER *checker, const RANGE *range);
int emule_part_checker_add_part(EMULE_PART_CHECKER *checker, uint32_t part);
