// The file lists of the resource-directory site: any bytes, as the XML and
// as the pseudo-URL that carries it, give no list or a list of entries of
// texts, never a crash.
#include <cstdint>
#include <string>

#include "LXBrimolaXMLParser.h"

static void check(const fnd::Value &list)
{
    if (list.isNull())
        return;
    if (!list.isArray())
        __builtin_trap();
    for (const fnd::Value &entry : list.asArray()) {
        if (!entry.isArray())
            __builtin_trap();
        for (const fnd::Value &text : entry.asArray())
            if (!text.isString())
                __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    LXBrimolaXMLParser parser;
    parser.createXMLParserWithString(text);
    check(parser.parse());
    check(NBBrimolaFileListFromURL("http://filelist" + text));
    return 0;
}
