// The browser's three configuration lists, each fetched from the
// configuration host and parsed into a shared list: the forbidden URLs
// (NBDetectData's marDetectForbidenUrlList), the recommended sites
// (marDetectRecommendedUrlList) and the page-title filter strings
// (NBAppData's marWebStringToFilter). A failed fetch falls back to the copy
// in the application package or to built-in entries. Each fetch answers the
// delegate (the application logic) with nil or an error. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "fnd_value.h"

// Who hears the lists' answers: nil, or an error.
class NBConfigListDelegate
{
  public:
    virtual ~NBConfigListDelegate() = default;
    virtual void responseGetRecommendedUrl(const fnd::Value &error) = 0;
    virtual void responseGetBlacklistUrl(const fnd::Value &error) = 0;
    virtual void responseGetFilterStrings(const fnd::Value &error) = 0;
};

// The delegate of all three clients (the application logic).
void NBSetConfigListDelegate(std::weak_ptr<NBConfigListDelegate> delegate);

namespace NBForbiddenUrlInterface
{
// Starts the GET of "/forbidden_url.xml" (time-out 1 s); 0.
int requestForbiddenUrl();
// Empties the list and reads every "forbidden_url" element's text into it;
// false when the body is no well-formed document.
bool parseWithData(std::string_view body);
// The package's "forbidden_url.xml", when it is there.
void parseDefaultXML();
} // namespace NBForbiddenUrlInterface

namespace NBRecomendedUrlInterface
{
// Starts the GET of "/nimbraHD_recommended_url.xml" (time-out 1 s); 0.
int requestRecomendedUrl();
// Empties the list and reads the sites the file's version allows; false on
// a parse fault (sites read before it stay).
bool parseWithData(std::string_view body);
// The two built-in search sites, when the list is empty.
void recomendedRequestFailAddUrl();
} // namespace NBRecomendedUrlInterface

namespace NBWebStringsFilterInterface
{
// Sets the built-in tags while the list has never been made, then starts
// the GET of "/web_strings_to_filter.xml".
void requestFilterStrings();
// Empties the list and reads every "string" element's text into it; false
// on a parse fault (entries read before it stay).
bool parseFilterWebNameXml(std::string_view body);
// Empties the list; parses the package's "web_strings_to_filter.xml" and
// answers 0 when it is there, else -1.
int userDefaultXmlParse();
} // namespace NBWebStringsFilterInterface
