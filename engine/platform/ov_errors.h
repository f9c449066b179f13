// Status codes of the common family (1024) shared by every engine module.
// The numbers are part of the engine's API and never change.
#pragma once

enum : int {
    OV_OK = 0,
    OV_ERR_GENERIC = -1,           // generic failure, or engine not initialised
    OV_ERR_NO_MEMORY = 1025,       // heap, pool object or page mapping exhausted
    OV_ERR_QUEUE_FULL = 1124,      // push without allocation found no free node
    OV_ERR_DUPLICATE = 1274,       // equal value or key already stored
    OV_ERR_END_POSITION = 1374,    // erase at the end position or of the sentinel
    OV_ERR_NOT_FOUND = 1324,       // value or key absent
    OV_ERR_CURSOR_SHORT = 1424,    // byte cursor has fewer bytes than asked
    OV_ERR_INVALID_ARGUMENT = 1624,
    OV_ERR_NO_NETWORK = 1726,
    OV_ERR_NETWORK_DOWN = 1729,    // network down or running limit reached
    // Internal code that never leaves the engine: public entry points turn it into -1.
    OV_ERR_INTERNAL = 0x0FFFFFFF,
};
