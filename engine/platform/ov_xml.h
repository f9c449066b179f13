// Event-driven XML file reader on expat. The file is fed to the parser in
// 1024-byte pieces and its events become four caller callbacks, each given the
// element depth (0 for the root) and the handle and extra value that the start
// callback chose for the element. Each element's text is collected, white
// space trimmed, and reported once at the element's end; text that follows a
// child element is dropped, and a CDATA section replaces the element's text.
#pragma once

#include <cstdint>

#include "ov_list.h"

enum : uint32_t { XML_TEXT_AREA = 256, XML_READ_PIECE = 1024 };

// Any callback may be null; their results are ignored. The start callback's
// out values start at 0 and become the element's handle and extra value.
typedef int (*xml_start_callback)(void *user_data, uintptr_t parent_handle, uintptr_t parent_extra,
                                  int32_t depth, const char *name, uintptr_t *handle,
                                  uintptr_t *extra);
typedef int (*xml_end_callback)(void *user_data, uintptr_t handle, uintptr_t extra, int32_t depth,
                                const char *name);
// Called after the start callback for each attribute, only when a start
// callback is set.
typedef int (*xml_attr_callback)(void *user_data, uintptr_t handle, uintptr_t extra, int32_t depth,
                                 const char *name, const char *value);
// Called at the element's end, before the end callback, when it has text.
typedef int (*xml_text_callback)(void *user_data, uintptr_t handle, uintptr_t extra, int32_t depth,
                                 const char *text);

struct XML_SERVICE {
    int32_t depth; // -1 before the root element
    char text_area[XML_TEXT_AREA];
    char *text_heap; // replaces text_area once the text outgrows it
    uint32_t text_heap_size;
    int32_t text_len;
    int32_t state;
    int32_t cdata;          // the element has had a CDATA section
    int32_t trailing_space; // a text chunk of the element ended in white space
    int status;             // set when a callback's values could not be stored
    LIST handles;           // per open element, innermost first
    LIST extras;
    void *user_data;
    xml_start_callback on_start;
    xml_end_callback on_end;
    xml_attr_callback on_attr;
    xml_text_callback on_text;
};

// Null when memory runs out.
XML_SERVICE *create_xml_service(void);
void destroy_xml_service(XML_SERVICE *service);

// 0 when the whole file parsed; 1 when no parser could be created; expat's
// error code on a parse error (callbacks for the part before it were made);
// the open or read status when the file cannot be read; 1025 when an
// element's values could not be stored. path_len is not used.
int read_xml_file(XML_SERVICE *service, const char *path, uint32_t path_len, void *user_data,
                  xml_start_callback on_start, xml_end_callback on_end, xml_attr_callback on_attr,
                  xml_text_callback on_text);
