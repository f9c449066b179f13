// Status codes of the BitTorrent data path: sub-files, ranges, piece checks
// and the piece-edge file. The numbers never change.
#pragma once
#include "torrent_parser.h"

enum : int {
    BT_ERR_NO_FILE = 15377,   // a torrent without files
    BT_ERR_BAD_RANGE = 15378, // empty table, piece length 0, a range that does not fit
    BT_ERR_READ_GAVE_UP = 15380,
    BT_ERR_CANNOT_TOLERATE = 15383, // a bad block that cannot be tolerated
    BT_ERR_NO_FILE_INFO = 15384,    // the sub-file has no file object
    BT_ERR_NO_READ_BUFFER = 15385,
    BT_ERR_GCID_MISMATCH = 15386,
    BT_ERR_NO_WHOLE_UNIT = 15387,
    BT_ERR_PAST_END = 15388, // a BT range past the end of its file or of the torrent
    BT_ERR_SLOW = 15389,     // no speed for "bt.sub_file_idle_ticks" ticks
    BT_ERR_CID_MISMATCH = 15393,
    BT_ERR_CREATE_FAILED = 15394,
    BT_ERR_WAIT_PIECES = 15395,     // all data written, pieces not all verified yet
    BT_ERR_CID_BUSY = 15396,        // the content id cannot be computed now
    BT_ERR_NO_BLOCK_MEMORY = 15397, // the file object had no memory for its block table
    BT_ERR_VOD_HELD = 15398,        // succeeded, held while played
    BT_ERR_VOD_REOPEN = 15399,      // to be reopened for play once closed
    BT_ERR_TASK_FAILED = 15400,     // every sub-file ended and not all succeeded
    BT_ERR_NO_PIECE = 15401,        // no piece lies in the file
    BT_ERR_FILE_CLOSED = 15403,     // the sub-file is closing or closed
    BT_ERR_NOT_EDGE_RANGE = 15404,  // data outside the piece-edge ranges
    BT_ERR_NOT_WRITTEN = 15405,     // the data asked for are not written yet
    BT_ERR_NO_CID = 15406,
    BT_ERR_VOD_SUCCEEDED = 15410, // play asked for a sub-file that has succeeded
};
