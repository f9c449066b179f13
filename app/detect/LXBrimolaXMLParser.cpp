#include "LXBrimolaXMLParser.h"

#include <optional>

#include "QZFoundation.h"
#include "fnd_xml_parser.h"

void LXBrimolaXMLParser::createXMLParserWithString(std::string text)
{
    text_ = std::move(text);
}

fnd::Value LXBrimolaXMLParser::parse()
{
    // The parse state: the list, the entry being read and the text being
    // collected (each present only between its element's start and end).
    std::optional<fnd::Array> result;
    std::optional<fnd::Array> entry;
    std::optional<std::string> collected;

    fnd::XmlParser::Handlers handlers;
    handlers.onStart = [&](const std::string &name, const fnd::XmlParser::Attributes &) {
        if (name == "filelist")
            result.emplace();
        else if (name == "file")
            entry.emplace();
        else if (name == "name" || name == "url" || name == "size")
            collected.emplace();
    };
    handlers.onText = [&](std::string_view text) {
        if (collected)
            collected->append(text);
    };
    handlers.onEnd = [&](const std::string &name) {
        if (name == "file" && entry) {
            if (result)
                result->push_back(fnd::Value(std::move(*entry)));
            entry.reset();
        } else if ((name == "name" || name == "url" || name == "size") && collected) {
            if (entry)
                entry->push_back(fnd::Value(std::move(*collected)));
            collected.reset();
        }
    };
    fnd::XmlParser parser;
    if (!parser.parse(text_, handlers) || !result)
        return fnd::Value();
    return fnd::Value(std::move(*result));
}

// Bytes taken by the first count UTF-8 characters of text (all of it when
// it is shorter).
static size_t utf8_prefix_bytes(const std::string &text, size_t count)
{
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

fnd::Value NBBrimolaFileListFromURL(const std::string &url)
{
    static const std::string prefix = "http://filelist";
    if (url.compare(0, prefix.size(), prefix) != 0)
        return fnd::Value();
    std::optional<std::string> text = QZString::qz_urlDecodedString(url);
    if (!text)
        return fnd::Value();
    // The prefix and one separator character come before the XML.
    LXBrimolaXMLParser parser;
    parser.createXMLParserWithString(text->substr(utf8_prefix_bytes(*text, prefix.size() + 1)));
    return parser.parse();
}
