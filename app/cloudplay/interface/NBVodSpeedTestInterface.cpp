/*
 * Sends the speed test's GET requests and turns the replies into typed values. All four requests
 * go through get, which adds the configured host and drops failed ones. The two queries hand it a
 * callback that parses the body and calls answer only when the parse succeeds; the registration
 * and the report pass no callback, so their replies are ignored. The parsers are free functions
 * without state and can be used without a network.
 */
#include "NBVodSpeedTestInterface.h"

#include <cinttypes>

#include "NBCloudPlayAddresses.h"
#include "NBServiceAddress.h"
#include "QZFoundation.h"
#include "QZHttpManager.h"
#include "fnd_json.h"

namespace
{

// The "resp" object of a reply; null when the body is not such JSON.
fnd::Value respOf(const std::string &body)
{
    fnd::Value root;
    if (!fnd::jsonParse(body, &root) || !root.isDictionary())
        return fnd::Value();
    const fnd::Value &resp = root["resp"];
    // Returned by value, because resp refers into root, which ends with this function.
    return resp.isDictionary() ? resp : fnd::Value();
}

bool isWebUrl(const std::string &url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

} // namespace

std::optional<int64_t> NBParseCdnQueryReply(const std::string &body)
{
    fnd::Value resp = respOf(body);
    // After an unreadable body resp is null, and the number check below then refuses it.
    const fnd::Value &ret = resp["ret"];
    // A fraction such as 2.5 is refused rather than cut to 2.
    if (!ret.isNumber() || ret.type() == fnd::Value::Type::Double)
        return std::nullopt;
    return ret.asInt();
}

std::optional<NBCdnTestHosts> NBParseCdnTestHosts(const std::string &body)
{
    fnd::Value resp = respOf(body);
    if (!resp.isDictionary())
        return std::nullopt;
    const fnd::Value &ret = resp["ret"];
    // A missing "ret" counts as 0. Any other number, or a "ret" that is no number, refuses the
    // whole reply.
    if (!ret.isNull() && (!ret.isNumber() || ret.asDouble() != 0))
        return std::nullopt;
    const fnd::Value &list = resp["test_hosts"];
    if (!list.isArray())
        return std::nullopt;
    NBCdnTestHosts hosts;
    for (const fnd::Value &pair : list.asArray()) {
        if (!pair.isArray() || pair.size() != 2 || !pair[0].isString() || !pair[1].isString())
            return std::nullopt;
        // A wrong shape above refuses the list, while a foreign scheme costs only its own pair. If
        // a name comes twice, the later URL replaces the earlier one.
        if (isWebUrl(pair[1].asString()))
            hosts[pair[0].asString()] = pair[1].asString();
    }
    return hosts;
}

std::string NBCdnReportQuery(const NBCdnSpeeds &speeds)
{
    std::string names, times;
    for (const auto &[name, ms] : speeds) {
        // Both texts are checked because a first name may be empty: {"": 5, "a": 7} still gives
        // "_a" and "5_7", one separator each.
        if (!names.empty() || !times.empty()) {
            names += "_";
            times += "_";
        }
        names += QZString::qz_urlEncodedString(name);
        times += std::to_string(ms);
    }
    return "scns=" + names + "&speeds=" + times;
}

NBVodSpeedTestInterface &NBVodSpeedTestInterface::defaultNBVodSpeedTestInterface()
{
    static NBVodSpeedTestInterface shared;
    return shared;
}

void NBVodSpeedTestInterface::get(const std::string &pathAndQuery,
                                  std::function<void(const std::string &)> done)
{
    std::string base = NBServiceAddress(kNBVodApiHostKey);
    if (base.empty())
        return; // no API host configured: the test is off
    QZHttpManager::sharedManager()->sendHttpRequest(
        QZHttpRequest::requestWithURL(base + pathAndQuery, std::nullopt),
        [done = std::move(done)](const QZHttpResponse *response, const fnd::Data &data,
                                 const fnd::Error *error) {
            // The HTTP status is not looked at, so an error page reaches the parsers, which refuse
            // it as not being the expected JSON.
            if (error || !response || !done)
                return;
            done(std::string(data.begin(), data.end()));
        });
}

void NBVodSpeedTestInterface::requestRegist(uint64_t userId)
{
    get("/cdn/req_regist?userid=" + std::to_string(userId), nullptr);
}

void NBVodSpeedTestInterface::requestQueryCdnInfo(uint64_t userId,
                                                  std::function<void(int64_t)> answer)
{
    get("/cdn/req_query_cdn_info?userid=" + std::to_string(userId),
        [answer = std::move(answer)](const std::string &body) {
            if (auto ret = NBParseCdnQueryReply(body))
                answer(*ret);
        });
}

void NBVodSpeedTestInterface::requestQueryCdnTestHosts(
    std::function<void(const NBCdnTestHosts &)> answer)
{
    get("/cdn/req_cdn_test_hosts", [answer = std::move(answer)](const std::string &body) {
        if (auto hosts = NBParseCdnTestHosts(body))
            answer(*hosts);
    });
}

void NBVodSpeedTestInterface::requestReportCdnInfo(uint64_t userId, const NBCdnSpeeds &speeds)
{
    get("/cdn/req_report_cdn_info?userid=" + std::to_string(userId) + "&" +
            NBCdnReportQuery(speeds),
        nullptr);
}
