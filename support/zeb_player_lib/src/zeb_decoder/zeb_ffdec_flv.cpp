// The keyframe table of FLV metadata (the "keyframes" object's
// "filepositions" and "times" arrays), read from the file ourselves so that
// seeking and the downloaded-time mapping can use it.
#include <cmath>
#include <cstring>

#include "zeb_ffdec.h"
#include "zeb_port.h"

namespace
{

// Deepest nesting value_end walks. Objects and arrays recurse, so without a limit crafted or
// damaged metadata could use up the stack.
constexpr int kMaxDepth = 16;
constexpr size_t kTagHeaderSize = 11;
constexpr int kScriptTag = 18;
constexpr size_t kMinScriptBody = 19;

enum : uint8_t {
    AMF_NUMBER = 0,
    AMF_BOOLEAN = 1,
    AMF_STRING = 2,
    AMF_OBJECT = 3,
    AMF_MOVIECLIP = 4,
    AMF_NULL = 5,
    AMF_UNDEFINED = 6,
    AMF_ECMA_ARRAY = 8,
    AMF_OBJECT_END = 9,
    AMF_STRICT_ARRAY = 10,
    AMF_DATE = 11,
    AMF_LONG_STRING = 12,
};

// State shared by the recursive walk: the script body being read, and the two lists found in it.
// Both arrays must have room for FFDEC_MAX_KEYFRAMES entries, the limit strict_array_end stores up
// to.
struct walker {
    const uint8_t *body;
    size_t size;
    double *times;
    double *positions;
    int time_count;
    int position_count;
};

uint32_t be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
// overflow when moved up 24 bits.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The bits are gathered into an integer first, so the result does not depend on the machine's byte
// order, and p needs no alignment.
double be_double(const uint8_t *p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | p[i];
    double v;
    memcpy(&v, &bits, sizeof(v));
    return v;
}

// Declared early because value_end and the two container walkers call each other.
size_t value_end(walker &w, size_t at, const char *name, size_t name_len, int depth);

// Members (16-bit name length, name, value) up to the end marker or the
// end of the body.
size_t members_end(walker &w, size_t at, int depth)
{
    // Three bytes is the size of the end marker, the shortest entry there is. A body that runs out
    // before its marker gives 0, which ends the whole walk, but lists already stored in w stay.
    while (at + 3 <= w.size) {
        uint32_t len = be16(w.body + at);
        // An empty name alone does not end the object; with another type after it, it is walked as
        // an ordinary member.
        if (len == 0 && w.body[at + 2] == AMF_OBJECT_END)
            return at + 3;
        if (at + 2 + len > w.size)
            return 0;
        // The name points into the body and has no terminating zero, so its length must travel
        // with it.
        const char *name = reinterpret_cast<const char *>(w.body + at + 2);
        at = value_end(w, at + 2 + len, name, len, depth + 1);
        if (at == 0)
            return 0;
    }
    return 0;
}

bool named(const char *name, size_t len, const char *want)
{
    // Elements of a strict array come with a null name and so match nothing.
    return name != nullptr && len == strlen(want) && memcmp(name, want, len) == 0;
}

size_t strict_array_end(walker &w, size_t at, const char *name, size_t name_len, int depth)
{
    if (at + 4 > w.size)
        return 0;
    uint32_t count = be32(w.body + at);
    at += 4;
    double *store = nullptr;
    int *stored = nullptr;
    // The name alone picks the list, at whatever depth the array lies; the enclosing object is not
    // checked. A later array of the same name starts its list over.
    if (named(name, name_len, "filepositions")) {
        store = w.positions;
        stored = &w.position_count;
    } else if (named(name, name_len, "times")) {
        store = w.times;
        stored = &w.time_count;
    }
    if (store == nullptr) {
        // The count comes from the file, but each element takes at least one byte or returns 0, so
        // a false count stops at the end of the body.
        for (uint32_t i = 0; i < count && at != 0; ++i)
            at = value_end(w, at, nullptr, 0, depth + 1);
        return at;
    }
    *stored = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A list cut short by the end of the tag keeps what came.
        if (at + 9 > w.size)
            return 0;
        if (w.body[at] != AMF_NUMBER)
            return 0;
        double v = be_double(w.body + at + 1);
        at += 9;
        // Only usable values are kept; the list stops at the first other.
        if (!std::isfinite(v) || v < 0 || v > 9.0e15)
            return 0;
        // Entries beyond the limit are still read and checked but not stored, so that the offset
        // reaches the array's end and the members after it can be walked.
        if (*stored < FFDEC_MAX_KEYFRAMES)
            store[(*stored)++] = v;
    }
    return at;
}

// The offset after the value at `at`, or 0 when the body ends inside it or
// holds something not walked.
size_t value_end(walker &w, size_t at, const char *name, size_t name_len, int depth)
{
    if (depth > kMaxDepth || at >= w.size)
        return 0;
    uint8_t type = w.body[at++];
    switch (type) {
    case AMF_NUMBER:
        return at + 8 <= w.size ? at + 8 : 0;
    case AMF_BOOLEAN:
        return at + 1 <= w.size ? at + 1 : 0;
    case AMF_STRING:
    case AMF_MOVIECLIP:
        // The offset is already past the type byte here. For "onMetaData" at offset 0, at is 1 and
        // the length 10, so the next value starts at 1 + 2 + 10 = 13.
        if (at + 2 > w.size || at + 2 + be16(w.body + at) > w.size)
            return 0;
        return at + 2 + be16(w.body + at);
    case AMF_LONG_STRING:
        // Compared by subtraction, since adding a 32-bit length from the file could wrap where
        // size_t has 32 bits. The first test keeps the subtraction from going below zero.
        if (at + 4 > w.size || be32(w.body + at) > w.size - at - 4)
            return 0;
        return at + 4 + be32(w.body + at);
    case AMF_NULL:
    case AMF_UNDEFINED:
        return at;
    case AMF_DATE:
        return at + 10 <= w.size ? at + 10 : 0;
    case AMF_ECMA_ARRAY:
        // The element count is skipped unread; the members run to the end marker just as in a
        // plain object.
        if (at + 4 > w.size)
            return 0;
        return members_end(w, at + 4, depth);
    case AMF_OBJECT:
        return members_end(w, at, depth);
    case AMF_STRICT_ARRAY:
        return strict_array_end(w, at, name, name_len, depth);
    // The length of other types is not known here, so nothing after them can be found and the walk
    // ends.
    default:
        return 0;
    }
}

} // namespace

// Also leaves null pointers and a zero count, so the table can be freed again or filled anew.
void ffdec_free_keyframes(ffdec_keyframes *table)
{
    av_freep(&table->times);
    av_freep(&table->positions);
    table->count = 0;
}

// Replaces the table in out, which must hold either a valid table or zeros because it is freed
// first. The new arrays then belong to out, until ffdec_free_keyframes.
void ffdec_parse_flv_metadata(const uint8_t *body, size_t size, ffdec_keyframes *out)
{
    ffdec_free_keyframes(out);
    walker w = {};
    w.body = body;
    w.size = size;
    w.times = static_cast<double *>(av_malloc_array(FFDEC_MAX_KEYFRAMES, sizeof(double)));
    w.positions = static_cast<double *>(av_malloc_array(FFDEC_MAX_KEYFRAMES, sizeof(double)));
    // If one allocation failed, both counts stay 0 and the cleanup at the end frees the other
    // array.
    if (w.times != nullptr && w.positions != nullptr) {
        // The body is a sequence of values ("onMetaData", then its array).
        size_t at = 0;
        // Every successful step moves at forward, so the loop ends at the body's end or at the
        // first value that cannot be walked.
        while (at < size && (at = value_end(w, at, nullptr, 0, 0)) != 0) {
        }
    }
    out->times = w.times;
    out->positions = w.positions;
    // Entries are used in pairs, so the shorter list decides: 120 times and 118 positions give 118
    // keyframes. With either list empty there is no table at all.
    out->count = w.time_count < w.position_count ? w.time_count : w.position_count;
    if (out->count == 0)
        ffdec_free_keyframes(out);
}

// Returns 1 when the stream is back where it was, whether or not a header or a table was found,
// and 0 when it could not be rewound or restored.
int ffdec_read_flv_start(AVIOContext *pb, int *flv_header, ffdec_keyframes *out)
{
    *flv_header = 0;
    ffdec_free_keyframes(out);
    int64_t resume_at = avio_tell(pb);
    if (resume_at < 0 || avio_seek(pb, 0, SEEK_SET) != 0)
        return 0;
    uint8_t head[9];
    if (avio_read(pb, head, sizeof(head)) == int(sizeof(head))) {
        *flv_header = memcmp(head, "FLV", 3) == 0 && head[3] <= 4 && head[5] == 0 &&
                      (head[6] | head[7] | head[8]) != 0;
        // With the usual header size of 9, the first tag starts at 9 + 4 = 13.
        uint32_t header_size = be32(head + 5);
        uint8_t tag[kTagHeaderSize];
        // The first tag follows the header and the 4-byte previous-tag size.
        if (*flv_header && header_size >= 9 &&
            avio_seek(pb, int64_t(header_size) + 4, SEEK_SET) >= 0 &&
            avio_read(pb, tag, sizeof(tag)) == int(sizeof(tag)) && (tag[0] & 0x1f) == kScriptTag) {
            // The size has 24 bits, at most 16777215, so the casts to int below cannot overflow.
            uint32_t body_size = uint32_t(tag[1]) << 16 | uint32_t(tag[2]) << 8 | tag[3];
            uint8_t *body = body_size >= kMinScriptBody
                                ? static_cast<uint8_t *>(av_malloc(body_size))
                                : nullptr;
            // A body read only in part is dropped whole, not parsed.
            if (body != nullptr && avio_read(pb, body, int(body_size)) == int(body_size))
                ffdec_parse_flv_metadata(body, body_size, out);
            av_free(body);
        }
    }
    // The reads above may have met the end of the file; the flag must not make the next reader
    // believe it is there.
    pb->eof_reached = 0;
    return avio_seek(pb, resume_at, SEEK_SET) == resume_at ? 1 : 0;
}
