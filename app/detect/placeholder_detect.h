// PLACEHOLDER of the detection browser: the logic objects the launch creates
// and the clients of the browser's three configuration lists. Each client
// fetches its file from the configuration host and answers the application
// logic; reading the entries into the detection and application records
// comes with the browser, which deletes this file and its source. Until
// then an answer only tells whether a well-formed list arrived. Main thread.
#pragma once

#include <memory>
#include <string>

#include "fnd_object.h"
#include "fnd_value.h"

class NBLogicDetect : public fnd::Object
{
};

class NBLogicQuicklink : public fnd::Object
{
};

// Who hears the lists' answers: nil, or an error in "NBInterfaceErrorDomain".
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

namespace NBRecomendedUrlInterface
{
// Starts the GET of "/nimbraHD_recommended_url.xml" (time-out 1 s); 0.
int requestRecomendedUrl();
} // namespace NBRecomendedUrlInterface

namespace NBForbiddenUrlInterface
{
// Starts the GET of "/forbidden_url.xml" (time-out 1 s); 0.
int requestForbiddenUrl();
} // namespace NBForbiddenUrlInterface

namespace NBWebStringsFilterInterface
{
// Starts the GET of "/web_strings_to_filter.xml".
void requestFilterStrings();
} // namespace NBWebStringsFilterInterface
