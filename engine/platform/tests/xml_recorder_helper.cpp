/*
 * Writes down what the XML reader reports, one text line for each callback, so that a test can
 * compare whole runs. record_xml_file passes a Recorder as the reader's user pointer, and the four
 * callbacks append to it and return 0. on_start hands out handles from the recorder's counter; the
 * other callbacks print the handle they are given, which shows whether an event reached the right
 * element.
 */
#include "xml_recorder_helper.h"

#include <gtest/gtest.h>

#include "ov_list.h"
#include "ov_xml.h"

namespace
{

struct Recorder {
    std::vector<std::string> lines;
    uintptr_t count = 0;
};

// Keeps an event on one line. The backslash is doubled so that a real line break, written as \n,
// stays distinct from a backslash followed by n in the data, written as \\n.
std::string esc(const char *s)
{
    std::string out;
    for (; *s; ++s) {
        switch (*s) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += *s;
        }
    }
    return out;
}

int on_start(void *user, uintptr_t parent, uintptr_t parent_extra, int32_t depth, const char *name,
             uintptr_t *handle, uintptr_t *extra)
{
    auto *r = static_cast<Recorder *>(user);
    r->lines.push_back("start " + std::to_string(depth) + " " + esc(name) + " " +
                       std::to_string(parent) + " " + std::to_string(parent_extra));
    *handle = ++r->count;
    *extra = r->count + 1000;
    return 0;
}

int on_attr(void *user, uintptr_t handle, uintptr_t, int32_t depth, const char *name,
            const char *value)
{
    static_cast<Recorder *>(user)->lines.push_back("attr " + std::to_string(depth) + " " +
                                                   std::to_string(handle) + " " + esc(name) + " " +
                                                   esc(value));
    return 0;
}

int on_text(void *user, uintptr_t handle, uintptr_t, int32_t depth, const char *text)
{
    static_cast<Recorder *>(user)->lines.push_back("text " + std::to_string(depth) + " " +
                                                   std::to_string(handle) + " " + esc(text));
    return 0;
}

// Prints extra as well as the handle, so both values given out at the start must come back
// unchanged.
int on_end(void *user, uintptr_t handle, uintptr_t extra, int32_t depth, const char *name)
{
    static_cast<Recorder *>(user)->lines.push_back("end " + std::to_string(depth) + " " +
                                                   std::to_string(handle) + " " +
                                                   std::to_string(extra) + " " + esc(name));
    return 0;
}

} // namespace

std::vector<std::string> record_xml_file(const std::string &path)
{
    EXPECT_EQ(list_alloctor_init(), 0);
    Recorder r;
    XML_SERVICE *s = create_xml_service();
    // ASSERT_NE returns without a value and cannot be used in a function that returns a vector, so
    // the null service is checked again below and yields no lines, not even a result.
    EXPECT_NE(s, nullptr);
    if (!s)
        return {};
    int rc = read_xml_file(s, path.c_str(), (uint32_t)path.size(), &r, on_start, on_end, on_attr,
                           on_text);
    destroy_xml_service(s);
    r.lines.push_back("result " + std::to_string(rc));
    return r.lines;
}
