// Status codes of the common family (1024) shared by every engine module.
// The numbers are part of the engine's API and never change.
#pragma once

enum : int {
    OV_OK = 0,
    OV_ERR_GENERIC = -1,        // generic failure, or engine not initialised
    OV_ERR_NO_MEMORY = 1025,    // heap, pool object or page mapping exhausted
    OV_ERR_QUEUE_FULL = 1124,   // push without allocation found no free node
    OV_ERR_DUPLICATE = 1274,    // equal value or key already stored
    OV_ERR_END_POSITION = 1374, // erase at the end position or of the sentinel
    OV_ERR_NOT_FOUND = 1324,    // value or key absent
    OV_ERR_BUFFER_SHORT =
        1424, // a buffer holds fewer bytes than asked, or has less room than needed
    OV_ERR_INVALID_ARGUMENT = 1624,
    OV_ERR_NO_NETWORK = 1726,
    OV_ERR_NETWORK_REBUILD = 1728, // the network path must be rebuilt (a gateway keeps refusing)
    OV_ERR_NETWORK_DOWN = 1729,    // network down, or the running limit or disk reached
    OV_ERR_NOT_SUPPORTED = 2058,   // not supported here, or asked in a state where it cannot be
    OV_ERR_DISK_FULL = 3173,       // not enough free disk space
    OV_ERR_BAD_FILE_NAME = 4202,   // a file name that is empty, too long or not allowed
    OV_ERR_BAD_FILE_DATA = 6151,   // a file's bytes are not what they should be
    OV_ERR_TOO_SMALL =
        6160, // a size too small to go on with (a file before its hub answer, a short body)
    OV_ERR_DATA_NOT_READY = 18536, // the bytes asked for have not arrived yet
    // Internal code that never leaves the engine: public entry points turn it into -1.
    OV_ERR_INTERNAL = 0x0FFFFFFF,
};
