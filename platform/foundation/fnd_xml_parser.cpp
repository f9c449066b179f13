/*
 * Feeds a document held in memory to expat in a single call and passes what expat finds to the
 * caller's callbacks. A ParseState on the stack of parse() travels as expat's user data, so the
 * free functions can reach the callbacks and the abort flag. After each callback they look at that
 * flag and stop expat when it is set. An entity declaration also stops expat but leaves the flag
 * alone, and that difference picks the error text.
 */
#include "fnd_xml_parser.h"

#include <expat.h>

#include <climits>

namespace fnd
{

namespace
{

struct ParseState {
    XML_Parser parser;
    const XmlParser::Handlers *handlers;
    bool *aborted;
};

void stop_if_aborted(ParseState *s)
{
    if (*s->aborted)
        XML_StopParser(s->parser, XML_FALSE);
}

void on_start(void *user, const XML_Char *name, const XML_Char **attrs)
{
    auto *s = static_cast<ParseState *>(user);
    XmlParser::Attributes attributes;
    // attrs is one flat list, name then value, ended by a null pointer: two attributes fill
    // indices 0 to 3 and the null sits at 4.
    for (size_t i = 0; attrs[i] && attrs[i + 1]; i += 2)
        attributes.emplace(attrs[i], attrs[i + 1]);
    if (s->handlers->onStart)
        s->handlers->onStart(name, attributes);
    stop_if_aborted(s);
}

void on_text(void *user, const XML_Char *text, int length)
{
    auto *s = static_cast<ParseState *>(user);
    // Needs no check for an empty callback, because parse() registers this function only when
    // onText is set.
    s->handlers->onText(std::string_view(text, size_t(length)));
    stop_if_aborted(s);
}

void on_end(void *user, const XML_Char *name)
{
    auto *s = static_cast<ParseState *>(user);
    s->handlers->onEnd(name);
    stop_if_aborted(s);
}

// Any entity declaration ends the parse (no expansion, internal or not).
void on_entity(void *user, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
               const XML_Char *, const XML_Char *, const XML_Char *)
{
    XML_StopParser(static_cast<ParseState *>(user)->parser, XML_FALSE);
}

} // namespace

bool XmlParser::parse(std::string_view document, const ElementStart &onStart)
{
    return parse(document, Handlers{onStart, {}, {}});
}

bool XmlParser::parse(std::string_view document, const Handlers &handlers)
{
    error_.clear();
    aborted_ = false;
    // XML_Parse takes the length as an int, so a larger size would not survive the cast below.
    if (document.size() > INT_MAX) {
        error_ = "document too large";
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        error_ = "out of memory";
        return false;
    }
    ParseState state{parser, &handlers, &aborted_};
    XML_SetUserData(parser, &state);
    XML_SetStartElementHandler(parser, on_start);
    if (handlers.onText)
        XML_SetCharacterDataHandler(parser, on_text);
    if (handlers.onEnd)
        XML_SetEndElementHandler(parser, on_end);
    XML_SetEntityDeclHandler(parser, on_entity);
    bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) ==
              XML_STATUS_OK;
    // Both kinds of stop leave XML_ERROR_ABORTED in expat, so aborted_ is asked first. The code
    // has to be read before the parser is freed.
    if (!ok)
        error_ = aborted_ ? "stopped by the caller"
                 : XML_GetErrorCode(parser) == XML_ERROR_ABORTED
                     ? "entity declarations are not accepted"
                     : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return ok;
}

} // namespace fnd
