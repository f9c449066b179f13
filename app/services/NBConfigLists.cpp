/*
 * Fetches XML lists from the configuration host, parses them into lists kept in the support core's
 * data, and tells one delegate how it went. A request function makes sure its list exists or
 * leaves that to the parser, then hands fetch() a judge that parses the reply, chooses the
 * fallback and returns nil or an error. The parsers empty their list before reading, so entries
 * from a former answer never mix with new ones. An error answer does not mean an empty list, since
 * a fallback or the entries read before a fault may be in it.
 */
#include "NBConfigLists.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NBReply.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "QZHttpManager.h"
#include "fnd_file_manager.h"
#include "fnd_xml_parser.h"
#include "ui_bundle.h"

// Held weakly, so a pending request does not keep the delegate alive; an answer that finds it gone
// is dropped.
static std::weak_ptr<NBConfigListDelegate> g_delegate;

void NBSetConfigListDelegate(std::weak_ptr<NBConfigListDelegate> delegate)
{
    g_delegate = std::move(delegate);
}

namespace
{

using Answer = void (NBConfigListDelegate::*)(const fnd::Value &);
// Turns a fetch's outcome into the answer; the response is null when the
// request failed, and the error then set.
using Judge = fnd::Value (*)(const QZHttpResponse *response, std::string_view body,
                             const fnd::Error *error);

fnd::Value interface_error(int64_t code, const char *text)
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, code, text);
}

fnd::Value parse_fault()
{
    return interface_error(-1, "XML解析出现错误！");
}

// The answer is a pointer to a delegate method and the judge a plain function without captures, so
// nothing of the caller has to outlive the request.
void fetch(const char *path, double timeout, Answer answer, Judge judge)
{
    QZHttpRequest request =
        QZHttpRequest::requestWithURL(NBServiceAddress(kNBConfigHostKey) + path, std::nullopt);
    // Zero leaves the request's preset time-out as it is.
    if (timeout > 0)
        request.timeout = timeout;
    QZHttpManager::sharedManager()->sendHttpRequest(
        request, [answer, judge](const QZHttpResponse *response, const fnd::Data &body,
                                 const fnd::Error *error) {
            // The judge runs before the delegate is looked up, so the list is updated even when
            // nobody hears the answer. It gets a null response whenever there is an error, which
            // is what the judges test.
            fnd::Value result = judge(
                error ? nullptr : response,
                std::string_view(reinterpret_cast<const char *>(body.data()), body.size()), error);
            if (auto d = g_delegate.lock())
                ((*d).*answer)(result);
        });
}

// The package copy's bytes; none when the file is not there.
std::optional<std::string> package_copy(const char *name)
{
    std::string path = ui::Bundle::main().pathForResource(name, "");
    std::string bytes;
    if (path.empty() || !fnd::readWholeFile(path, &bytes))
        return std::nullopt;
    return bytes;
}

// The lists whose entries are the exact text of one element kind: text
// collected since the last element start, taken at that element's end when
// there is any.
bool parse_text_entries(std::string_view body, const char *element, std::vector<std::string> &list)
{
    // The parser may deliver one text in several chunks, so they are joined here and judged only
    // at an end tag.
    std::string text;
    fnd::XmlParser parser;
    return parser.parse(
        body, fnd::XmlParser::Handlers{
                  [&](const std::string &, const fnd::XmlParser::Attributes &) { text.clear(); },
                  [&](std::string_view chunk) { text += chunk; },
                  [&](const std::string &name) {
                      if (name == element && !text.empty())
                          list.push_back(text);
                      // Clearing at end tags as well keeps an inner element's text out of the
                      // outer one: <string>a<b>x</b>c</string> gives just "c".
                      text.clear();
                  }});
}

// An attribute's truth as a boolean text is read: blanks, a sign and zeros
// skipped, then Y, y, T, t or a digit 1-9 is true.
bool bool_text(const fnd::XmlParser::Attributes &attributes, const char *name)
{
    // " +01" passes the blank, the sign and the zero, stops at 1 and is true; "000" runs off the
    // end and is false, as are "no" and a missing attribute.
    auto it = attributes.find(name);
    if (it == attributes.end())
        return false;
    const std::string &s = it->second;
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        i++;
    while (i < s.size() && s[i] == '0')
        i++;
    return i < s.size() && std::strchr("YyTt123456789", s[i]) != nullptr;
}

// A missing attribute and one without leading digits both read as 0; "12px" reads as 12.
int32_t int_attribute(const fnd::XmlParser::Attributes &attributes, const char *name)
{
    auto it = attributes.find(name);
    return it == attributes.end() ? 0 : int32_t(std::strtol(it->second.c_str(), nullptr, 10));
}

} // namespace

// ---- forbidden URLs -------------------------------------------------------------------------

static NBList<std::string> &forbidden_list()
{
    // A reference to the shared pointer itself, so a list made here is stored in the shared data
    // and later callers get the same one.
    auto &list = NBSupportCore::data().detectData->marDetectForbidenUrlList;
    if (!list)
        list = nb_newList<std::string>(0);
    return list;
}

bool NBForbiddenUrlInterface::parseWithData(std::string_view body)
{
    // Emptied in place, so holders of the shared list see the change. Entries read before a parse
    // fault stay until the next clearing.
    forbidden_list()->clear();
    return parse_text_entries(body, "forbidden_url", *forbidden_list());
}

void NBForbiddenUrlInterface::parseDefaultXML()
{
    // Without a package copy the parser is not called, and the list keeps whatever it holds.
    if (auto copy = package_copy("forbidden_url.xml"))
        parseWithData(*copy);
}

int NBForbiddenUrlInterface::requestForbiddenUrl()
{
    // Called for its side effect: the list exists from now on, even while the answer is pending.
    forbidden_list();
    fetch("/forbidden_url.xml", 1.0, &NBConfigListDelegate::responseGetBlacklistUrl,
          [](const QZHttpResponse *response, std::string_view body, const fnd::Error *error) {
              // Only status 200 with a well-formed body counts as success. Otherwise the package
              // copy replaces what was read, and the delegate still hears an error: the request's
              // own if it failed, else the general one, as for a 404.
              if (response && response->statusCode == 200 && parseWithData(body))
                  return fnd::Value();
              parseDefaultXML();
              return error ? fnd::Value(*error) : interface_error(-1, "未得到最新的黑名单！");
          });
    return 0;
}

// ---- recommended sites ----------------------------------------------------------------------

namespace
{

// The reader of one recommended-sites document.
class RecommendedReader
{
  public:
    // The reader shares the caller's list and appends to it as sites are completed. What it does
    // with an element depends on version_, which the root element sets and a 1.1 document's
    // recommended_websites element may change.
    explicit RecommendedReader(NBList<std::shared_ptr<NBDetectRecommendedUrlData>> list)
        : list_(std::move(list))
    {
    }

    void start(const std::string &name, const fnd::XmlParser::Attributes &attributes)
    {
        // The root must come first: until it has named a known version, the other elements are
        // passed over.
        if (name == "NimbraRecommendedUrlConfig") {
            version_ = version_of(attributes);
            return;
        }
        // A 1.1 document reads no site until this element has settled whether it suits this
        // application version.
        if (version_ == Version::V1_1 && name == "recommended_websites") {
            take_available_version(attributes);
            return;
        }
        if (version_ != Version::V1_0)
            return;
        if (name == "site") {
            // The site is kept aside while its fields come in and joins the list only at its end
            // tag, so a document that breaks off inside a site leaves no half-filled entry.
            site_ = std::make_shared<NBDetectRecommendedUrlData>();
            site_->iWebsiteType = int_attribute(attributes, "type");
            site_->bSelected = bool_text(attributes, "selected");
        } else if (site_ && field_of(name)) {
            // Text is collected only inside a known field, which keeps the blanks between elements
            // out of the values.
            text_.clear();
            collecting_ = true;
        }
    }

    void characters(std::string_view chunk)
    {
        if (collecting_)
            text_ += chunk;
    }

    void end(const std::string &name)
    {
        if (version_ != Version::V1_0 || !site_)
            return;
        if (name == "site") {
            list_->push_back(std::move(site_));
            // Having no current site makes field elements outside a site be ignored, and spares
            // field_of() a null site.
            site_.reset();
        } else if (NBText *field = field_of(name)) {
            *field = text_;
            collecting_ = false;
        }
    }

  private:
    enum class Version { None, V1_0, V1_1, Ignored };

    // Versions are compared with a tolerance; anything but 1.0 and 1.1
    // reads no sites.
    static Version version_of(const fnd::XmlParser::Attributes &attributes)
    {
        auto it = attributes.find("version");
        // A missing or unreadable version becomes 0 and so None. The tolerance is needed because
        // 1.1 has no exact binary form.
        double v = it == attributes.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
        if (v > 0.99 && v < 1.01)
            return Version::V1_0;
        if (v > 1.09 && v < 1.11)
            return Version::V1_1;
        return Version::None;
    }

    // A file for older versions than ours (or naming none) gives way to the
    // built-in sites; otherwise its sites are read from here on.
    void take_available_version(const fnd::XmlParser::Attributes &attributes)
    {
        auto it = attributes.find("available_version");
        const NBText &ours = NBSupportCore::data().appData->strAppVersion;
        int32_t mine = int32_t(QZCommonKitsNB::versionNumberWithString(ours.value_or("")));
        // Equal versions pass, so only a file for a lower version is turned away.
        if (it == attributes.end() ||
            int32_t(QZCommonKitsNB::versionNumberWithString(it->second)) < mine) {
            // The built-in sites go in only if the list is empty, which holds here:
            // parseWithData() cleared it and a 1.1 document has added nothing yet. The parse
            // itself can still succeed, so the delegate then hears nil.
            NBRecomendedUrlInterface::recomendedRequestFailAddUrl();
            version_ = Version::Ignored;
            return;
        }
        // From here on the document is read just like a 1.0 one.
        version_ = Version::V1_0;
    }

    // Maps an element name to the field it fills, or null for other elements. site_ must be set,
    // since the result points into it.
    NBText *field_of(const std::string &name)
    {
        if (name == "name")
            return &site_->strWebsiteName;
        if (name == "url")
            return &site_->strWebsiteUrl;
        if (name == "small_icon")
            return &site_->strSmallIconUrl;
        if (name == "big_icon")
            return &site_->strBigIconUrl;
        return nullptr;
    }

    NBList<std::shared_ptr<NBDetectRecommendedUrlData>> list_;
    Version version_ = Version::None;
    std::shared_ptr<NBDetectRecommendedUrlData> site_;
    std::string text_;
    bool collecting_ = false;
};

NBList<std::shared_ptr<NBDetectRecommendedUrlData>> &recommended_list()
{
    auto &list = NBSupportCore::data().detectData->marDetectRecommendedUrlList;
    if (!list)
        list = nb_newList<std::shared_ptr<NBDetectRecommendedUrlData>>(0);
    return list;
}

} // namespace

bool NBRecomendedUrlInterface::parseWithData(std::string_view body)
{
    recommended_list()->clear();
    RecommendedReader reader(recommended_list());
    fnd::XmlParser parser;
    return parser.parse(
        body, fnd::XmlParser::Handlers{
                  [&](const std::string &name, const fnd::XmlParser::Attributes &attributes) {
                      reader.start(name, attributes);
                  },
                  [&](std::string_view chunk) { reader.characters(chunk); },
                  [&](const std::string &name) { reader.end(name); }});
}

void NBRecomendedUrlInterface::recomendedRequestFailAddUrl()
{
    auto &list = recommended_list();
    // Keeps sites that were read before a parse fault; the built-in ones are not mixed in with
    // them.
    if (!list->empty())
        return;
    for (auto [name, url] : {std::pair{"百度baidu", "http://www.baidu.com/"},
                             std::pair{"谷歌google", "http://www.google.com.hk/"}}) {
        auto site = std::make_shared<NBDetectRecommendedUrlData>();
        site->bSelected = true;
        site->strWebsiteName = name;
        site->strWebsiteUrl = url;
        list->push_back(std::move(site));
    }
}

int NBRecomendedUrlInterface::requestRecomendedUrl()
{
    // Any reply is read, whatever its status.
    fetch("/nimbraHD_recommended_url.xml", 1.0, &NBConfigListDelegate::responseGetRecommendedUrl,
          [](const QZHttpResponse *response, std::string_view body, const fnd::Error *) {
              // A failed request skips the parse, so the list from an earlier answer survives and
              // the built-in sites are added only if it is empty.
              if (response && parseWithData(body))
                  return fnd::Value();
              recomendedRequestFailAddUrl();
              return response ? parse_fault() : interface_error(-1, "网络拉取XML失败！");
          });
    return 0;
}

// ---- page-title filter strings --------------------------------------------------------------

// Site tags cut out of names before the first answer.
static const char *const kBuiltInFilterTags[] = {
    "[电影天堂 www.dyttfilm.net].",
    "[电影天堂-www.dyttfilm.net].",
    "[电影天堂www.dyttfilm.net]",
    "[电影天堂www.dyttfilm.com]",
    "[电影天堂www.dyttfilm.net].",
    "[电影天堂-www.dyttmovie.net]",
    "[电影天堂www.dyttmovie.net]",
    "[电影天堂www.dyttfilms.org]",
    "[电影天堂www.dyttfilms.net]",
    "[xiazaisite.com]",
    "[人人影视]",
    "人人影视",
};

bool NBWebStringsFilterInterface::parseFilterWebNameXml(std::string_view body)
{
    auto &list = NBSupportCore::data().appData->marWebStringToFilter;
    if (!list)
        list = nb_newList<std::string>(0);
    list->clear();
    return parse_text_entries(body, "string", *list);
}

// Empties the list and parses the package copy: the parse's success, or
// none when the copy is not there.
static std::optional<bool> parse_filter_copy()
{
    // The list is emptied before the copy is looked for, so a missing copy leaves it empty and the
    // built-in tags are gone too.
    auto &list = NBSupportCore::data().appData->marWebStringToFilter;
    if (list)
        list->clear();
    auto copy = package_copy("web_strings_to_filter.xml");
    if (!copy)
        return std::nullopt;
    return NBWebStringsFilterInterface::parseFilterWebNameXml(*copy);
}

int NBWebStringsFilterInterface::userDefaultXmlParse()
{
    // Tests whether the optional holds a result, not the result itself: a copy that is there but
    // malformed still answers 0.
    return parse_filter_copy() ? 0 : -1;
}

// The package copy's parse answers when the copy is there; else fallback.
static fnd::Value filter_copy_answer(fnd::Value fallback)
{
    std::optional<bool> parsed = parse_filter_copy();
    // The fallback error is reported only when there is no copy. A copy that parses answers nil
    // although the fetch failed, unlike the forbidden URLs, where the error is still told.
    if (!parsed)
        return fallback;
    return *parsed ? fnd::Value() : parse_fault();
}

void NBWebStringsFilterInterface::requestFilterStrings()
{
    auto &list = NBSupportCore::data().appData->marWebStringToFilter;
    // Only a list never made gets the built-in tags; one that an earlier answer left empty stays
    // empty.
    if (!list)
        list = std::make_shared<std::vector<std::string>>(std::begin(kBuiltInFilterTags),
                                                          std::end(kBuiltInFilterTags));
    // The general HTTP client's own time-out.
    fetch("/web_strings_to_filter.xml", 0, &NBConfigListDelegate::responseGetFilterStrings,
          [](const QZHttpResponse *response, std::string_view body, const fnd::Error *error) {
              // Dereferencing the error relies on fetch() passing a null response only together
              // with an error.
              if (!response)
                  return filter_copy_answer(fnd::Value(*error));
              // The HTTP status becomes the error's code, so a 404 without a package copy answers
              // code 404.
              if (response->statusCode != 200)
                  return filter_copy_answer(
                      interface_error(response->statusCode, "服务器响应错误"));
              // A malformed body with status 200 does not turn to the package copy; the entries
              // read before the fault stay.
              return parseFilterWebNameXml(body) ? fnd::Value() : parse_fault();
          });
}
