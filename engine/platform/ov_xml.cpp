/*
 * Streams an XML file through expat and reports elements, attributes and text to the caller's
 * callbacks. The two values that the start callback sets for an element are kept on two parallel
 * lists, used as stacks with the innermost open element at the front, and handed to that element's
 * later callbacks and to its children's start. Text pieces gather in one buffer shared by all
 * levels and are delivered at the end tag. read_xml_file resets this state on entry, so one
 * service can read several files in turn.
 */
#include "ov_xml.h"

#include <cstring>
#include <expat.h>

#include "ov_errors.h"
#include "ov_file.h"
#include "ov_mem.h"

// The last markup seen decides whether character data belongs to the open element: it is kept in
// AFTER_START, unless a CDATA section came first, and in CDATA.
enum : int32_t {
    XML_STATE_START = 0,
    XML_STATE_AFTER_END = 1,
    XML_STATE_AFTER_START = 2,
    XML_STATE_CDATA = 3,
};

static bool is_xml_space(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// append_text may move the text to a new buffer, so fetch this pointer again after each append.
static char *text_buffer(XML_SERVICE *s)
{
    return s->text_heap ? s->text_heap : s->text_area;
}

XML_SERVICE *create_xml_service(void)
{
    XML_SERVICE *s = nullptr;
    if (ov_malloc(sizeof(XML_SERVICE), (void **)&s) != 0 || !s)
        return nullptr;
    memset(s, 0, sizeof(*s));
    // The start handler counts up before it reports, so the root element gets depth 0.
    s->depth = -1;
    list_init(&s->handles);
    list_init(&s->extras);
    return s;
}

void destroy_xml_service(XML_SERVICE *s)
{
    if (!s)
        return;
    list_clear(&s->handles);
    list_clear(&s->extras);
    if (s->text_heap)
        ov_free(s->text_heap);
    ov_free(s);
}

// Appends a chunk, with one space before it when asked. The text lives in the
// record's area while it fits, then in a heap buffer of the size needed; when
// memory runs out the chunk is dropped.
static void append_text(XML_SERVICE *s, const char *chunk, uint32_t len, bool space)
{
    // Counts the terminating zero and is summed in 64 bits so that it cannot wrap: 5 characters
    // held, 3 more and a space need 10 bytes. A heap buffer is kept for later elements until a
    // longer text replaces it.
    uint64_t needed = (uint64_t)s->text_len + len + (space ? 1 : 0) + 1;
    uint32_t capacity = s->text_heap ? s->text_heap_size : XML_TEXT_AREA;
    if (needed > capacity) {
        char *bigger = nullptr;
        if (needed > UINT32_MAX || ov_malloc((uint32_t)needed, (void **)&bigger) != 0 || !bigger)
            return;
        memcpy(bigger, text_buffer(s), (size_t)s->text_len);
        if (s->text_heap)
            ov_free(s->text_heap);
        s->text_heap = bigger;
        s->text_heap_size = (uint32_t)needed;
    }
    char *text = text_buffer(s);
    if (space)
        text[s->text_len++] = ' ';
    memcpy(text + s->text_len, chunk, len);
    s->text_len += (int32_t)len;
    text[s->text_len] = '\0';
}

// The handlers receive the parser (so that they can stop it) and find the
// service as its user data.
static XML_SERVICE *service_of(void *parser)
{
    return static_cast<XML_SERVICE *>(XML_GetUserData(static_cast<XML_Parser>(parser)));
}

static void XMLCALL on_start_element(void *parser, const XML_Char *name, const XML_Char **attrs)
{
    XML_SERVICE *s = service_of(parser);
    uintptr_t parent = 0, parent_extra = 0, handle = 0, extra = 0;
    // The root element finds the lists empty and reports 0 for both parent values.
    if (list_size(&s->handles)) {
        parent = list_begin(&s->handles)->data;
        parent_extra = list_begin(&s->extras)->data;
    }
    ++s->depth;
    if (s->on_start)
        s->on_start(s->user_data, parent, parent_extra, s->depth, name, &handle, &extra);
    int rc = list_insert(&s->handles, handle, list_begin(&s->handles));
    if (rc == 0) {
        // Both lists grow or neither does, since the end handler pops them as a pair.
        rc = list_insert(&s->extras, extra, list_begin(&s->extras));
        if (rc != 0)
            list_erase(&s->handles, list_begin(&s->handles));
    }
    if (rc != 0) {
        // Without the element's values the stacks would no longer match the
        // open elements: stop here.
        s->status = rc;
        // XML_FALSE ends parsing for good; XML_Parse then fails and parse_file returns status
        // rather than expat's own abort code.
        XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
        return;
    }
    if (s->on_start && s->on_attr)
        for (int i = 0; attrs[i]; i += 2)
            s->on_attr(s->user_data, handle, extra, s->depth, attrs[i], attrs[i + 1]);
    // Drops what the parent had gathered: in "<a>x<b/>y</a>" the "x" goes here, the "y" is ignored
    // because b has ended, and a reports no text.
    s->text_len = 0;
    s->state = XML_STATE_AFTER_START;
}

static void XMLCALL on_end_element(void *parser, const XML_Char *name)
{
    XML_SERVICE *s = service_of(parser);
    uintptr_t handle = 0, extra = 0;
    list_pop(&s->handles, &handle);
    list_pop(&s->extras, &extra);
    // The callback gets the shared buffer itself, which later elements overwrite, so it must copy
    // a text it wants to keep.
    if (s->text_len > 0 && s->on_text) {
        char *text = text_buffer(s);
        if (!s->cdata) {
            while (s->text_len > 0 && is_xml_space(text[s->text_len - 1]))
                --s->text_len;
            text[s->text_len] = '\0';
        }
        if (s->text_len > 0)
            s->on_text(s->user_data, handle, extra, s->depth, text);
    }
    s->text_len = 0;
    if (s->on_end)
        s->on_end(s->user_data, handle, extra, s->depth, name);
    // Lowered after the callbacks, so an element's end reports the same depth as its start.
    --s->depth;
    s->state = XML_STATE_AFTER_END;
    s->cdata = 0;
    s->trailing_space = 0;
}

static void XMLCALL on_character_data(void *parser, const XML_Char *chunk, int len)
{
    XML_SERVICE *s = service_of(parser);
    if (len <= 0)
        return;
    if (s->state == XML_STATE_CDATA) {
        append_text(s, chunk, (uint32_t)len, false);
        return;
    }
    // Text before the root, after a child element, or beside a CDATA section
    // of the same element is not the element's text.
    if (s->state != XML_STATE_AFTER_START || s->cdata)
        return;
    int begin = 0, end = len;
    while (begin < end && is_xml_space(chunk[begin]))
        ++begin;
    // A chunk of white space alone adds nothing. Past this point the chunk holds another
    // character, which stops the backward loop below.
    if (begin == end)
        return;
    while (is_xml_space(chunk[end - 1])) {
        --end;
        s->trailing_space = 1;
    }
    // Expat may split a text, and the pieces are rejoined with single spaces: "Tom ", "&" and "
    // Jerry" become "Tom & Jerry".
    bool space = s->text_len > 0 && (begin > 0 || s->trailing_space);
    append_text(s, chunk + begin, (uint32_t)(end - begin), space);
}

static void XMLCALL on_cdata_start(void *parser)
{
    XML_SERVICE *s = service_of(parser);
    // A section replaces the text gathered so far, and cdata stays set after it to shut out what
    // follows: "<a>x<![CDATA[ y ]]>z</a>" reports " y ", with its spaces.
    s->state = XML_STATE_CDATA;
    s->cdata = 1;
    s->text_len = 0;
}

static void XMLCALL on_cdata_end(void *parser)
{
    service_of(parser)->state = XML_STATE_AFTER_START;
}

// Feeds the open file in pieces; a piece shorter than a full one is the last.
static int parse_file(XML_SERVICE *s, XML_Parser parser, int32_t fd)
{
    char piece[XML_READ_PIECE];
    for (;;) {
        uint32_t got = 0;
        int rc = ov_read(fd, piece, sizeof(piece), &got);
        if (rc != 0)
            return rc;
        // A file that fills its pieces exactly takes one more read of 0 bytes; that empty last
        // call lets expat notice elements left open.
        bool last = got < sizeof(piece);
        if (XML_Parse(parser, piece, (int)got, last) != XML_STATUS_OK)
            return s->status ? s->status : (int)XML_GetErrorCode(parser);
        if (last)
            return 0;
    }
}

// path must be zero-terminated, as path_len is not used. Returns 0, or a code from the file
// functions, the lists or expat. After a failure, elements still open get no end callback, so the
// caller must release what their handles stand for.
int read_xml_file(XML_SERVICE *s, const char *path, uint32_t path_len, void *user_data,
                  xml_start_callback on_start, xml_end_callback on_end, xml_attr_callback on_attr,
                  xml_text_callback on_text)
{
    (void)path_len;
    // An earlier run may have stopped inside a document, so its depth, text state and open
    // elements are cleared first.
    s->depth = -1;
    s->text_len = 0;
    s->state = XML_STATE_START;
    s->cdata = 0;
    s->trailing_space = 0;
    s->status = 0;
    list_clear(&s->handles);
    list_clear(&s->extras);
    s->user_data = user_data;
    s->on_start = on_start;
    s->on_end = on_end;
    s->on_attr = on_attr;
    s->on_text = on_text;

    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return 1;
    XML_SetUserData(parser, s);
    XML_UseParserAsHandlerArg(parser);
    XML_SetElementHandler(parser, on_start_element, on_end_element);
    XML_SetCharacterDataHandler(parser, on_character_data);
    XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);

    int32_t fd = -1;
    int rc = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (rc == 0) {
        rc = parse_file(s, parser, fd);
        ov_close_ex(fd);
    }
    XML_ParserFree(parser);
    return rc;
}
