// Status codes of the manager API's family (1024xx) that more than one
// module answers: the manager's task list, store and threads, and the service
// clients beneath it whose results reach callers through the same API. They
// are declared here, at the bottom of the engine, so that each number has one
// name; gqm_api.h exports them to its callers. The numbers are API and never
// change.
#pragma once

enum : int {
    GQM_ERR_BUSY =
        102403, // the call would wait for itself, a call is pending, or the list is loading
    GQM_ERR_NO_ROOM = 102407,      // the order list is full, or a play-only task already runs
    GQM_ERR_TASK_EXISTS = 102409,  // a task for this link, content or file is already there
    GQM_ERR_BUFFER_SMALL = 102411, // the caller's buffer or selection does not fit
    GQM_ERR_STORE_WRITE = 102412,  // a store could not take the record: write failed or cache full
    GQM_ERR_STORE_READ = 102414,   // a store or torrent file could not be read whole
    GQM_ERR_STORE_SAVE =
        102419, // a store file could not be saved, or does not match what was saved
    GQM_ERR_BAD_ADDRESS = 102420, // a posted function or record address below 1000
    GQM_ERR_NO_RECORD = 102433,   // no stored record (or order-list entry) for this task
    GQM_ERR_NO_TASK = 102434,     // no task with this id (or none running, or none of its kind)
    GQM_ERR_WRONG_KIND = 102435,  // a task or create type that cannot do this
    GQM_ERR_BAD_STATE = 102436,   // the task is not in a state that allows this
    GQM_ERR_BAD_RECORD = 102437,  // a stored record is damaged or not in the cache
    GQM_ERR_NO_FOLDER = 102438,   // the folder (or the system folder) is missing or unusable
    GQM_ERR_BAD_LINK = 102439,    // a link or URL that cannot be used
    GQM_ERR_BAD_TORRENT = 102440, // the torrent is missing or unusable
    GQM_ERR_INCOMPLETE =
        102441, // a part is missing: a size for a content id, a play URL, a page or torrent body
    GQM_ERR_BAD_CID = 102442,
    GQM_ERR_BAD_GCID = 102443, // not 40 hexadecimal characters
    GQM_ERR_BAD_NAME = 102444, // a file name that is missing or cannot be used
    GQM_ERR_NO_ITEM = 102447,  // no user-data item (or none at all) for the task
    GQM_ERR_NOTHING_FOUND =
        102448, // nothing of the kind asked for: eigenvalue, HTML page, stored list
};
