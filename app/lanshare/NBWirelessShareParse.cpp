/*
 * Turns what a sharing computer sends into records: the host text by searching for its field
 * markers, a folder listing through libxml2's SAX parser. The SAX callbacks share one
 * ListingParse, handed to them as user data, and sort the entries into three groups; after a
 * complete parse the groups are ordered and joined into one list. A cancel, a document type or
 * malformed XML makes the whole result none, so no partial list gets out.
 */
#include "NBWirelessShareParse.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "QZCommonKitsNB.h"
#include "fnd_text.h"

namespace
{

// The leading decimal digits of text as a number, capped at max; 0 when
// there are none.
uint64_t leading_number(std::string_view text, uint64_t max)
{
    // The cap is tested before multiplying, so nothing wraps. With max 255 and value 25, a next
    // digit 6 gives (255 - 6) / 10 = 24, less than 25, so the result is 255; a digit 5 gives 25
    // and passes as 255 exactly. "12ab" reads as 12. max must be at least 9, or the subtraction
    // would wrap.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value > (max - static_cast<uint64_t>(c - '0')) / 10
                    ? max
                    : value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Only A to Z change, so length and byte positions stay the same and multi-byte UTF-8 is
// untouched. convertToVodUrl relies on this when it applies positions found in the folded copy to
// the original.
std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ---- listing ------------------------------------------------------------------------------

struct ListingParse {
    const std::atomic<bool> *cancel = nullptr;
    xmlParserCtxtPtr context = nullptr;
    // Nesting of the open elements: the root is at 1, the entries directly below it at 2.
    int depth = 0;
    bool stopped = false; // cancelled, or a document type was declared
    std::vector<std::shared_ptr<NBWirelessShareFileCellData>> special, folders, files;
};

void stop_parse(ListingParse *parse)
{
    // This flag makes NBWirelessShareParseListing discard the entries gathered before the stop,
    // and makes on_start ignore any later element.
    parse->stopped = true;
    xmlStopParser(parse->context);
}

// SAX2 attributes come as (name, prefix, URI, value, end) quintuples.
std::optional<std::string> attribute(const xmlChar **attributes, int count, const char *name)
{
    for (int i = 0; i < count; ++i) {
        // Attribute i starts at pointer 5 * i. The value is not NUL-terminated but runs from a[3]
        // up to a[4], hence the explicit length. An attribute in a namespace is passed over even
        // when its local name matches; an empty value gives an empty string, not none.
        const xmlChar **a = attributes + 5 * i;
        if (a[2] == nullptr && std::strcmp(reinterpret_cast<const char *>(a[0]), name) == 0)
            return std::string(reinterpret_cast<const char *>(a[3]),
                               static_cast<size_t>(a[4] - a[3]));
    }
    return std::nullopt;
}

int32_t entry_kind(const std::optional<std::string> &prop)
{
    if (!prop)
        return LanEntryOther;
    uint64_t kind = leading_number(*prop, UINT32_MAX);
    // The range is tested on the 64-bit number, so only a known kind is narrowed to int32_t;
    // anything outside it becomes LanEntryOther.
    return kind >= LanEntryFile && kind <= LanEntrySpecialFolder ? static_cast<int32_t>(kind)
                                                                 : LanEntryOther;
}

void on_start(void *user, const xmlChar *localname, const xmlChar *, const xmlChar *URI, int,
              const xmlChar **, int attribute_count, int, const xmlChar **attributes)
{
    auto *parse = static_cast<ListingParse *>(user);
    if (parse->stopped)
        return;
    // Polled at each element start, so a long listing stops at the next element after a cancel.
    if (parse->cancel && parse->cancel->load()) {
        stop_parse(parse);
        return;
    }
    // Counted before any filtering, because on_end takes one off for each closed element; an
    // uncounted start would shift the depth of all that follow. Elements deeper than 2 or in a
    // namespace are no entries.
    if (++parse->depth != 2 || URI != nullptr)
        return;
    const char *name = reinterpret_cast<const char *>(localname);
    bool folder = std::strcmp(name, "dir") == 0;
    if (!folder && std::strcmp(name, "file") != 0)
        return;
    auto entry = std::make_shared<NBWirelessShareFileCellData>();
    entry->strTaskName = attribute(attributes, attribute_count, "name");
    entry->uFileProperty = entry_kind(attribute(attributes, attribute_count, "prop"));
    // The element name decides between folder and file; prop only chooses the folder group. A
    // "file" element stays among the files whatever its prop says.
    if (folder) {
        (entry->uFileProperty == LanEntrySpecialFolder ? parse->special : parse->folders)
            .push_back(entry);
        return;
    }
    entry->strCid = attribute(attributes, attribute_count, "cid");
    // A missing size, or one that does not begin with a digit, counts as 0.
    entry->ullTaskSize =
        leading_number(attribute(attributes, attribute_count, "size").value_or(""), UINT64_MAX);
    entry->strDownloadURL = attribute(attributes, attribute_count, "url");
    entry->strThumbnailURL = attribute(attributes, attribute_count, "pic");
    entry->iFileType = QZCommonKitsNB::getFileTypeFromName(entry->strTaskName);
    // The play URL contains the size, so ullTaskSize must be set before this.
    if (entry->strDownloadURL)
        entry->strVodURL = convertToVodUrl(*entry->strDownloadURL, entry->ullTaskSize);
    parse->files.push_back(entry);
}

void on_end(void *user, const xmlChar *, const xmlChar *, const xmlChar *)
{
    auto *parse = static_cast<ListingParse *>(user);
    parse->depth--;
}

// A listing has no use for a document type; refusing it keeps every entity
// (and its expansion) out.
void on_subset(void *user, const xmlChar *, const xmlChar *, const xmlChar *)
{
    stop_parse(static_cast<ListingParse *>(user));
}

// Takes the parser's error reports and drops them; failure is read from wellFormed after the
// parse.
void on_error(void *, xmlErrorPtr) {}

// By name, comparing character codes without letter case; each name is
// folded once.
void sort_by_name(std::vector<std::shared_ptr<NBWirelessShareFileCellData>> &entries)
{
    // Each key carries its entry's index, so the entries themselves move only once, after sorting.
    // The stable sort keeps "A.txt" and "a.txt", which fold alike, in document order; an entry
    // without a name sorts as the empty string, first.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(lower_ascii(entries[i]->strTaskName.value_or("")), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::shared_ptr<NBWirelessShareFileCellData>> sorted;
    sorted.reserve(entries.size());
    for (const auto &key : keys)
        sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

} // namespace

// ---- host information -----------------------------------------------------------------------

std::shared_ptr<NBWirelessShareHostCellData> hostInfoByDescription(const std::string &description)
{
    // The byte 0xff cannot occur in UTF-8, so cutting at the first one takes nothing from valid
    // text; without one the whole text is kept. Both cuts come before the UTF-8 check, which
    // judges only the bytes kept.
    std::string text = description.substr(0, description.find('\xff'));
    if (text.size() > 1023)
        text.resize(1023);
    if (text.empty() || !fnd::utf8Valid(text))
        return nullptr;
    auto host = std::make_shared<NBWirelessShareHostCellData>();
    size_t version = text.find("version=");
    // A marker that is not found passes npos on to the next step, and the name stays unset. In
    // "version=3&PC-7;" amp is 9 and end is 14, so the name is the 4 characters "PC-7"; with
    // nothing between "&" and ";" it is not set.
    size_t amp = version == std::string::npos ? version : text.find('&', version);
    size_t end = amp == std::string::npos ? amp : text.find(';', amp);
    if (end != std::string::npos && end > amp + 1)
        host->strHostName = text.substr(amp + 1, end - amp - 1);

    size_t count = text.find("file_num=");
    size_t count_end = count == std::string::npos ? count : text.find(';', count);
    // The count is taken only when a ";" closes the field, and from at most 63 characters:
    // "file_num=12;" gives 12.
    if (count_end != std::string::npos) {
        size_t from = count + std::strlen("file_num=");
        host->uFileNum = static_cast<uint32_t>(leading_number(
            std::string_view(text).substr(from, std::min<size_t>(count_end - from, 63)),
            UINT32_MAX));
    }

    size_t password = text.find("password=");
    if (password != std::string::npos) {
        size_t from = password + std::strlen("password=");
        size_t stop = text.find(';', from);
        // Unlike the file count, this field may end the text without a ";"; then one character is
        // read, so "password=1" sets the flag and "password=0" does not. With nothing after the
        // "=" the number is 0.
        size_t length = stop == std::string::npos ? 1 : std::min<size_t>(stop - from, 63);
        host->bHasPassword =
            leading_number(std::string_view(text).substr(from, length), UINT32_MAX) != 0;
    }
    return host;
}

// ---- listing ------------------------------------------------------------------------------

NBWirelessShareFileList NBWirelessShareParseListing(const char *body, size_t length,
                                                    const std::atomic<bool> *cancel)
{
    // The parser takes the length as an int, so a longer body is refused before the cast below.
    if (!body || length == 0 || length > INT_MAX || (cancel && cancel->load()))
        return nullptr;
    ListingParse parse;
    parse.cancel = cancel;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof(sax));
    // Only these callbacks: the default ones would take the parse state for
    // a document being built.
    sax.initialized = XML_SAX2_MAGIC;
    // The magic number set above makes libxml2 use these namespace-aware callbacks and serror.
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.internalSubset = on_subset;
    sax.externalSubset = on_subset;
    sax.serror = on_error;
    parse.context = xmlCreateMemoryParserCtxt(body, static_cast<int>(length));
    if (!parse.context)
        return nullptr;
    // With every document type refused, only the predefined entities and
    // character references are left to replace in attribute values.
    xmlCtxtUseOptions(parse.context,
                      XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Copied into the handler struct the context owns and frees; the local sax must not take its
    // place there. It comes after the options, which change handlers themselves.
    std::memcpy(parse.context->sax, &sax, sizeof(sax));
    parse.context->userData = &parse;
    xmlParseDocument(parse.context);
    bool wellFormed = parse.context->wellFormed != 0;
    // An entity declared before the document type is refused makes the
    // parser build a document of its own to hold it; it is ours to free.
    if (parse.context->myDoc)
        xmlFreeDoc(parse.context->myDoc);
    parse.context->myDoc = nullptr;
    xmlFreeParserCtxt(parse.context);
    if (!wellFormed || parse.stopped)
        return nullptr;
    size_t total = parse.special.size() + parse.folders.size() + parse.files.size();
    if (total == 0)
        return nullptr;
    sort_by_name(parse.folders);
    sort_by_name(parse.files);
    auto list = nb_newList<std::shared_ptr<NBWirelessShareFileCellData>>(total);
    for (auto *group : {&parse.special, &parse.folders, &parse.files})
        list->insert(list->end(), group->begin(), group->end());
    // Folder entries get a link back to the list they stand in; files get none.
    for (auto *group : {&parse.special, &parse.folders})
        for (auto &entry : *group)
            entry->marParentFilelist = list;
    return list;
}

// ---- play URL and names ---------------------------------------------------------------------

std::optional<std::string> convertToVodUrl(const std::string &downloadUrl, uint64_t size)
{
    std::string lower = lower_ascii(downloadUrl);
    size_t scheme = lower.find("http://");
    size_t port = lower.find(":5162/");
    // The last test also keeps the host length below from wrapping when the port marker stands
    // before the scheme.
    if (scheme == std::string::npos || port == std::string::npos || port < scheme + 7)
        return std::nullopt;
    // Cut from the original, so host and path keep their letter case. For host "PC" the markers
    // are at 0 and 9: the host is the 2 characters from 7, and the rest starts at 15, after the 6
    // characters of the port marker.
    std::string host = downloadUrl.substr(scheme + 7, port - scheme - 7);
    std::string rest = downloadUrl.substr(port + 6);
    return "http://" + std::string(kNBShareUserName) + ":@" + host + ":5162/" +
           std::to_string(size) + "/" + rest;
}

bool NBShareNameIsOneComponent(const std::string &name)
{
    // The explicit length 2 brings the NUL into the search set; built from the literal alone, the
    // string would end before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}
