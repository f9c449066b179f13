/*
 * Finds the head of an HTTP reply in the receive buffer and records its fields as pointers into
 * that buffer. http_parse_header bounds the head, reads the status line, then cuts the rest into
 * logical lines and hands each known field to a reader that fills HTTP_RESPONSE_HEADER. While the
 * head is incomplete the caller reads more and parses again, and may shrink the buffer in between
 * with the discard functions. Those move bytes, so pointers taken before them no longer hold. The
 * cookie walker splits the finished head again with the same helpers, since the record keeps only
 * one stretch for all cookies.
 */
#include "http_response.h"

#include "http_buffer.h"
#include "ov_number.h"
#include "ov_string.h"

// The order is tied to the FIELD_ values below: split_field returns the index of the matching name
// as the field.
const char *const g_http_head_field_name[13] = {
    "Content-Type",  "Transfer-Encoding", "Location",      "location",
    "Content-Range", "Content-Length",    "Accept-Ranges", "Content-Disposition",
    "Connection",    "Last-Modified",     "Set-Cookie",    "Content-Encoding",
    "ETag",
};

// FIELD_UNKNOWN is also the number of names and bounds the search in split_field. A new field
// needs a name, a constant before it and a larger array size in the header.
enum : uint32_t {
    FIELD_CONTENT_TYPE = 0,
    FIELD_TRANSFER_ENCODING = 1,
    FIELD_LOCATION = 2,
    FIELD_LOCATION_LOWER = 3,
    FIELD_CONTENT_RANGE = 4,
    FIELD_CONTENT_LENGTH = 5,
    FIELD_ACCEPT_RANGES = 6,
    FIELD_CONTENT_DISPOSITION = 7,
    FIELD_CONNECTION = 8,
    FIELD_LAST_MODIFIED = 9,
    FIELD_SET_COOKIE = 10,
    FIELD_CONTENT_ENCODING = 11,
    FIELD_ETAG = 12,
    FIELD_UNKNOWN = 13,
};

enum : uint32_t {
    STATUS_LINE_LOOKED_AT = 31, // characters of the status line that are read
    // Nine digits always fit an int: 999999999 is below 2147483647.
    MAX_CODE_LENGTH = 9,
    MAX_LINE_LENGTH = 1023,
    MAX_NAME_LENGTH = 31,
};

// A run of bytes inside the raw buffer.
struct TEXT {
    // Not zero-terminated, so a reader must stop at n and not look for a '\0'.
    const char *p;
    uint32_t n;
};

static const char *find_bytes(const char *hay, uint32_t n, const char *needle)
{
    uint32_t m = ov_strlen(needle);
    // m <= n is tested first because n - m is unsigned and would wrap to a huge bound for a needle
    // longer than the text.
    for (uint32_t i = 0; m <= n && i <= n - m; ++i)
        if (ov_memcmp(hay + i, needle, m) == 0)
            return hay + i;
    return nullptr;
}

static bool starts_with(TEXT t, const char *prefix, bool ignore_case)
{
    uint32_t m = ov_strlen(prefix);
    // Keeps the comparison inside the run, whose neighbours in the raw buffer belong to other
    // text.
    if (t.n < m)
        return false;
    return ignore_case ? ov_strnicmp(t.p, prefix, m) == 0 : ov_strncmp(t.p, prefix, m) == 0;
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static TEXT trim(TEXT t)
{
    while (t.n > 0 && is_blank(t.p[0])) {
        t.p++;
        t.n--;
    }
    while (t.n > 0 && is_blank(t.p[t.n - 1]))
        t.n--;
    return t;
}

// A logical line from cur: it ends at a '\n' that is not followed by a blank
// or a tab (folded continuation lines belong to it) or at end. *next is where
// the following line starts.
static TEXT next_line(const char *cur, const char *end, const char **next)
{
    const char *p = cur;
    while (p < end) {
        // A '\n' as the very last byte ends the line too, as there is no next byte that could mark
        // a continuation.
        if (*p == '\n' && (p + 1 >= end || (p[1] != ' ' && p[1] != '\t')))
            break;
        ++p;
    }
    *next = p < end ? p + 1 : end;
    // The '\n' is left out but a '\r' before it stays in; split_field or trim takes it off.
    return TEXT{cur, static_cast<uint32_t>(p - cur)};
}

// Decimal digits only, without overflow.
static bool parse_u64(TEXT t, uint64_t *value)
{
    if (t.n == 0)
        return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < t.n; ++i) {
        if (t.p[i] < '0' || t.p[i] > '9')
            return false;
        uint64_t digit = static_cast<uint64_t>(t.p[i] - '0');
        // Tested before multiplying, as v * 10 + digit fits just when v is at most (max - digit) /
        // 10. After 1844674407370955161 a 5 still passes and gives the 64-bit maximum, while a 6
        // is refused. The output is written only on success, so a failed parse leaves the caller's
        // field alone.
        if (v > (0xFFFFFFFFFFFFFFFFull - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// Splits a header line at its first ':' into the known field's index and
// its value; FIELD_UNKNOWN for lines the reader ignores.
static uint32_t split_field(TEXT line, TEXT *value)
{
    // A longer line is read only up to its first 1023 bytes, so its value is cut there.
    if (line.n > MAX_LINE_LENGTH)
        line.n = MAX_LINE_LENGTH;
    if (line.n > 0 && line.p[line.n - 1] == '\r')
        line.n--;
    const char *colon = line.p;
    while (colon < line.p + line.n && *colon != ':')
        ++colon;
    // Ignores a line with no colon, with an empty name or with nothing after the colon. "ETag: "
    // still passes, and its value trims to an empty one.
    if (colon == line.p + line.n || colon == line.p || colon == line.p + line.n - 1)
        return FIELD_UNKNOWN;
    uint32_t name_length = static_cast<uint32_t>(colon - line.p);
    if (name_length > MAX_NAME_LENGTH)
        return FIELD_UNKNOWN;
    *value = TEXT{colon + 1, line.n - name_length - 1};
    // Equal lengths are required first, so a name that is only a prefix of another does not match.
    // Case does not matter: "content-length" gives index 5.
    for (uint32_t i = 0; i < FIELD_UNKNOWN; ++i) {
        const char *name = g_http_head_field_name[i];
        if (ov_strlen(name) == name_length && ov_strnicmp(line.p, name, name_length) == 0)
            return i;
    }
    return FIELD_UNKNOWN;
}

// One Content-Length line: a number, or a list of numbers, all equal to the
// length read before. Anything else leaves the body's end unknown.
static void read_content_length(HTTP_RESPONSE_HEADER *h, TEXT value)
{
    const char *end = value.p + value.n;
    const char *at = value.p;
    // "10, 10" reads as 10, while "10, 12" sets content_length_bad and keeps the 10. The
    // comparison runs against the record, so it also covers separate Content-Length lines.
    do {
        const char *comma = at;
        while (comma < end && *comma != ',')
            ++comma;
        uint64_t length = 0;
        if (!parse_u64(trim(TEXT{at, static_cast<uint32_t>(comma - at)}), &length) ||
            (h->has_content_length && length != h->content_length)) {
            h->content_length_bad = 1;
            return;
        }
        h->content_length = length;
        h->has_content_length = 1;
        // After the last item this is end + 1 and stops the loop. After a trailing comma it is
        // end, so one more empty item is read and marks the value bad.
        at = comma + 1;
    } while (at <= end);
}

// "bytes FIRST-LAST/TOTAL": the total after the last '/', and the span
// before it when it reads as one.
static void read_content_range(HTTP_RESPONSE_HEADER *h, TEXT value)
{
    const char *slash = nullptr;
    for (uint32_t i = 0; i < value.n; ++i)
        if (value.p[i] == '/')
            slash = value.p + i;
    if (slash == nullptr)
        return;
    TEXT total{slash + 1, static_cast<uint32_t>(value.p + value.n - slash - 1)};
    // A total of "*" is not a number: has_content_range stays 0, yet the span before the slash is
    // still read.
    if (parse_u64(total, &h->content_range_total))
        h->has_content_range = 1;
    if (!starts_with(value, "bytes", true))
        return;
    // "bytes" holds no '/', so the slash is at offset 5 or later and the length cannot wrap below
    // zero.
    TEXT span = trim(TEXT{value.p + 5, static_cast<uint32_t>(slash - value.p - 5)});
    const char *dash = span.p;
    while (dash < span.p + span.n && *dash != '-')
        ++dash;
    TEXT first{span.p, static_cast<uint32_t>(dash - span.p)};
    // Without a dash the second part gets length 0, which parse_u64 refuses, so no span is
    // reported.
    TEXT last{dash + 1,
              dash < span.p + span.n ? static_cast<uint32_t>(span.p + span.n - dash - 1) : 0};
    // "bytes 100-199/500" gives first 100, last 199 and total 500. The two numbers count only when
    // this flag is 1, since the first may be stored before the second fails.
    h->has_content_range_span = parse_u64(first, &h->content_range_first) &&
                                        parse_u64(last, &h->content_range_last) &&
                                        h->content_range_last >= h->content_range_first
                                    ? 1
                                    : 0;
}

static void read_file_name(HTTP_RESPONSE_HEADER *h, TEXT value)
{
    // The match is case-sensitive and needs the '=' right after the name, so a "filename*="
    // parameter is not taken.
    const char *at = find_bytes(value.p, value.n, "filename=");
    if (at == nullptr)
        return;
    const char *p = at + 9;
    const char *end = value.p + value.n;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char *stop;
    // A quoted name runs to the closing quote, or to the end of the value when that is missing,
    // and may hold ';'. An unquoted one stops at the first ';'.
    if (p < end && *p == '"') {
        ++p;
        stop = p;
        while (stop < end && *stop != '"')
            ++stop;
        if (static_cast<uint32_t>(stop - p) > HTTP_FILE_NAME_MAX)
            stop = p + HTTP_FILE_NAME_MAX;
    } else {
        stop = p;
        while (stop < end && *stop != ';')
            ++stop;
    }
    h->file_name = p;
    h->file_name_length = static_cast<uint32_t>(stop - p);
}

// Stores one known field. A field that never arrives keeps its default from clear_fields, and for
// the plain text fields a repeated line replaces the earlier one. The stored texts point into the
// raw buffer.
static void read_field(HTTP_RESPONSE_HEADER *h, uint32_t field, TEXT line, TEXT raw_value)
{
    TEXT value = trim(raw_value);
    switch (field) {
    case FIELD_CONTENT_TYPE:
        h->binary = starts_with(value, "text/html", true) ? 0 : 1;
        if (find_bytes(value.p, value.n, "vnd.wap."))
            h->wap_page = 1;
        break;
    case FIELD_TRANSFER_ENCODING:
        h->chunked = starts_with(value, "chunked", true) ? 1 : 0;
        break;
    case FIELD_LOCATION:
    case FIELD_LOCATION_LOWER:
        h->location = value.p;
        h->location_length = value.n;
        break;
    case FIELD_CONTENT_RANGE:
        read_content_range(h, value);
        break;
    case FIELD_CONTENT_LENGTH:
        read_content_length(h, value);
        break;
    case FIELD_ACCEPT_RANGES:
        // An empty Accept-Ranges is no refusal and leaves the default of 1.
        if (value.n > 0 && !starts_with(value, "bytes", true))
            h->accept_ranges = 0;
        break;
    case FIELD_CONTENT_DISPOSITION:
        read_file_name(h, value);
        break;
    case FIELD_CONNECTION:
        if (starts_with(value, "close", true))
            h->keep_alive = 0;
        break;
    case FIELD_LAST_MODIFIED:
        h->last_modified = value.p;
        h->last_modified_length = value.n;
        break;
    case FIELD_SET_COOKIE:
        // From the "Cookie:" of the first Set-Cookie line ("Set-" skipped) to
        // the end of this line's value.
        if (h->set_cookie == nullptr)
            h->set_cookie = line.p + 4;
        // The stretch is measured from the first cookie, so other header lines that stand between
        // two Set-Cookie lines lie inside it.
        h->set_cookie_length = static_cast<uint32_t>(value.p + value.n - h->set_cookie);
        break;
    case FIELD_CONTENT_ENCODING:
        h->content_encoding = value.p;
        h->content_encoding_length = value.n;
        break;
    case FIELD_ETAG:
        h->etag = value.p;
        h->etag_length = value.n;
        break;
    default:
        break;
    }
}

// The reply code from the status line, or an error.
static int read_status(TEXT line, uint32_t *status)
{
    // For "HTTP/1.1 200 OK" the search finds "HTTP", goes on to the first space and takes "200" up
    // to the next space or '\r'.
    uint32_t n = line.n < STATUS_LINE_LOOKED_AT ? line.n : STATUS_LINE_LOOKED_AT;
    const char *http = find_bytes(line.p, n, "HTTP");
    if (http == nullptr)
        return HTTP_ERR_BAD_STATUS;
    const char *end = line.p + n;
    const char *blank = http + 4;
    while (blank < end && *blank != ' ')
        ++blank;
    if (blank >= end)
        return HTTP_ERR_BAD_STATUS;
    const char *code = blank + 1;
    const char *stop = code;
    while (stop < end && *stop != ' ' && *stop != '\r')
        ++stop;
    uint32_t length = static_cast<uint32_t>(stop - code);
    // The code must be followed by a space or '\r' within the characters looked at, otherwise it
    // could be a number cut short.
    if (stop >= end || length == 0 || length > MAX_CODE_LENGTH)
        return HTTP_ERR_BAD_STATUS;
    char digits[MAX_CODE_LENGTH + 1] = {};
    ov_memcpy(digits, code, length);
    int value = ov_atoi(digits);
    if (value == 0)
        return HTTP_ERR_STATUS_ZERO;
    *status = static_cast<uint32_t>(value);
    return 0;
}

// Clears what a parse writes, keeping the buffer.
static void clear_fields(HTTP_RESPONSE_HEADER *h)
{
    // A parse may run more than once on one record. Without this reset a Content-Length from an
    // earlier parse would be compared with the new one and could mark it bad.
    char *raw = h->raw;
    uint32_t size = h->size, received = h->received;
    *h = HTTP_RESPONSE_HEADER{};
    h->raw = raw;
    h->size = size;
    h->received = received;
    h->binary = 1;
    h->accept_ranges = 1;
    h->keep_alive = 1;
}

// Where the head starts ("HTTP/") and ends (after its blank line's first
// line end, so that its last line is whole); false while incomplete.
static bool head_bounds(const HTTP_RESPONSE_HEADER *h, const char **start, const char **end,
                        const char **body)
{
    if (h->raw == nullptr)
        return false;
    *start = find_bytes(h->raw, h->received, "HTTP/");
    if (*start == nullptr)
        return false;
    uint32_t rest = h->received - static_cast<uint32_t>(*start - h->raw);
    // The "\r\n" blank line is looked for first, bare "\n" only when there is none. For "HTTP/1.1
    // 200 OK\r\n\r\n" the match is at 15, the head ends at 17 and the body starts at 19.
    const char *blank = find_bytes(*start, rest, "\r\n\r\n");
    if (blank != nullptr) {
        *end = blank + 2;
        *body = blank + 4;
        return true;
    }
    blank = find_bytes(*start, rest, "\n\n");
    if (blank == nullptr)
        return false;
    *end = blank + 1;
    *body = blank + 2;
    return true;
}

int http_parse_header(HTTP_RESPONSE_HEADER *header)
{
    const char *start, *end, *body;
    if (!head_bounds(header, &start, &end, &body))
        return HTTP_READ_MORE;
    // Only done once the head is known to be complete, so HTTP_READ_MORE leaves the record as it
    // was. The three bounds stay valid because the raw buffer is kept.
    clear_fields(header);
    header->body_start = body;
    header->body_bytes = header->received - static_cast<uint32_t>(body - header->raw);

    const char *cur;
    TEXT status_line = next_line(start, end, &cur);
    int ret = read_status(status_line, &header->status);
    if (ret != 0)
        return ret;
    while (cur < end) {
        TEXT line = next_line(cur, end, &cur);
        TEXT value;
        uint32_t field = split_field(line, &value);
        // split_field may leave value unset for a line it does not know, so value must not be used
        // before this test.
        if (field != FIELD_UNKNOWN)
            read_field(header, field, line, value);
    }
    return 0;
}

int http_reset_respn_header(HTTP_RESPONSE_HEADER *header)
{
    // The buffer goes back before the record is cleared, as clearing would lose the only pointer
    // to it here.
    http_release_1024_buffer(&header->raw);
    *header = HTTP_RESPONSE_HEADER{};
    header->binary = 1;
    header->accept_ranges = 1;
    header->keep_alive = 1;
    return 0;
}

int http_header_discard_excrescent(HTTP_RESPONSE_HEADER *header)
{
    if (header->raw == nullptr)
        return 0;
    const char *start = find_bytes(header->raw, header->received, "HTTP/");
    if (start == nullptr) {
        header->received = 0;
        return 0;
    }
    uint32_t skip = static_cast<uint32_t>(start - header->raw);
    // Source and target overlap in the same buffer, hence a move and not a copy.
    ov_memmove(header->raw, start, header->received - skip);
    header->received -= skip;
    return http_header_discard_cookies(header);
}

// A Set-Cookie line goes only when it is complete: its end and the byte
// after it (which tells whether a folded line goes on) have arrived.
int http_header_discard_cookies(HTTP_RESPONSE_HEADER *header)
{
    if (header->raw == nullptr)
        return 0;
    char *raw = header->raw;
    const char *end = raw + header->received;
    const char *cur = raw;
    // Meant for a head that is still incomplete: the loop does not stop at a blank line and would
    // treat body bytes as header lines.
    while (cur < end) {
        const char *next;
        TEXT line = next_line(cur, end, &next);
        // line.p + line.n is the '\n' itself, so this holds only when at least one byte after it
        // is present.
        bool complete = line.p + line.n + 1 < end;
        // The first line in the buffer is never removed; it is where the status line stands.
        if (cur != raw && complete && starts_with(line, "Set-Cookie:", true)) {
            uint32_t gone = static_cast<uint32_t>(next - cur);
            ov_memmove(const_cast<char *>(cur), next, static_cast<uint32_t>(end - next));
            header->received -= gone;
            end -= gone;
            // cur stays put, because the following line has just moved to this place. The loop
            // still ends, as end came nearer.
            continue;
        }
        cur = next;
    }
    return 0;
}

int http_header_next_set_cookie(const HTTP_RESPONSE_HEADER *header, const char **cursor,
                                const char **value, uint32_t *length)
{
    const char *start, *end, *body;
    if (!head_bounds(header, &start, &end, &body))
        return 0;
    const char *cur = *cursor;
    // A null cursor, or one outside this head, starts over after the status line. A cursor left at
    // end by the last call stays there, so further calls keep answering 0.
    if (cur == nullptr || cur < start || cur > end)
        next_line(start, end, &cur); // past the status line
    while (cur < end) {
        TEXT line = next_line(cur, end, &cur);
        TEXT raw_value;
        if (split_field(line, &raw_value) == FIELD_SET_COOKIE) {
            TEXT v = trim(raw_value);
            *value = v.p;
            *length = v.n;
            *cursor = cur;
            return 1;
        }
    }
    *cursor = end;
    return 0;
}
