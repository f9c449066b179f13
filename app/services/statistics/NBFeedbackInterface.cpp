#include "NBFeedbackInterface.h"

#include "NBReply.h"
#include "fnd_dispatch.h"
#include "gqm_api.h"

// A send that the engine refused (not running, a URL it will not take) used
// to be reported as a success; the user now learns that it failed.
void NBFeedbackInterface::requestFeedback(const std::string &url,
                                          std::function<void(const fnd::Value &)> done)
{
    fnd::dispatchGlobalAsync([url, done = std::move(done)] {
        int status = gqm_http_report_by_url(url.c_str(), static_cast<uint32_t>(url.size()));
        fnd::Value result;
        if (status != 0)
            result = NBError::errorWithDomain(kNBGqmErrorDomain, status, "反馈发送失败");
        fnd::dispatchMainAsync([done, result] { done(result); });
    });
}
