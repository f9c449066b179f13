// Status codes of the HTTP data pipe (the 9216 family). The numbers are API
// and never change. Reply status codes (202, 304, 400, 403, 404 ...), the peer
// close 2249 and the socket proxy's and data manager's codes pass through
// unchanged.
#pragma once

enum : int {
    HTTP_PIPE_ERR_UNEXPECTED = 9217,  // reply not as expected: head too long, data in the
                                      // wrong mode, reconnect with nothing to do
    HTTP_PIPE_ERR_PIPE_EXISTS = 9218, // create: the out pipe is not empty
    HTTP_PIPE_ERR_NOT_HTTP_PIPE = 9219,
    HTTP_PIPE_ERR_NO_RESOURCE = 9220,
    HTTP_PIPE_ERR_WRONG_RESOURCE = 9221,
    HTTP_PIPE_ERR_BAD_URL = 9223, // resource without a usable HTTP URL
    HTTP_PIPE_ERR_CLOSING = 9225,
    HTTP_PIPE_ERR_WRONG_STATE = 9226, // callback or range change in a wrong state
    HTTP_PIPE_ERR_CANNOT_OPEN_CLOSE = 9227,
    HTTP_PIPE_ERR_BAD_RANGE = 9228,       // empty range, or a range beyond the file size
    HTTP_PIPE_ERR_HEAD_INCOMPLETE = 9229, // internal: read more of the reply head
    HTTP_PIPE_ERR_BAD_REDIRECT = 9237,    // no Location, a bad one, or too many redirects
    HTTP_PIPE_ERR_NO_BUFFER = 9238,
    HTTP_PIPE_ERR_BUFFER_OVERFLOW = 9239, // body bytes do not fit the buffer
    HTTP_PIPE_ERR_NOTHING_LEFT = 9241,    // connection ended with nothing left to fetch
    HTTP_PIPE_ERR_SIZE_RETRY_STATE = 9242,
    HTTP_PIPE_ERR_NO_CONVERSION = 9244,         // no further URL conversion to try
    HTTP_PIPE_ERR_PROXY_AUTH = 9245,            // 407
    HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE = 9246, // 416
    HTTP_PIPE_ERR_WRONG_CONTENT = 9247,         // HTML page, size mismatch, too short, zero length
    HTTP_PIPE_ERR_PATH_TOO_LONG = 9249,
    HTTP_PIPE_ERR_NO_RANGE_SUPPORT = 9250, // server ignores ranges where a range is needed
    HTTP_PIPE_ERR_BAD_CHUNK = 9251,        // malformed chunked body
    HTTP_PIPE_ERR_UNUSABLE = 9252,         // redirected to FTP, or resource unusable
    HTTP_PIPE_ERR_SERVER_BUSY = 9262,      // 502, 503
    // No TLS in this build yet: an https URL is refused at once rather than
    // spoken to in plain HTTP.
    HTTP_PIPE_ERR_HTTPS_NOT_BUILT = 9263,
};
