// The CDN speed test's four requests to the cloud-play API host, and the
// readers of the two replies that matter. Every request is a plain GET sent
// through the framework HTTP client; replies come on the main thread. An
// unset host means off: nothing is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

// CDN name to test URL.
using NBCdnTestHosts = std::map<std::string, std::string>;
// CDN name to its last download time in milliseconds.
using NBCdnSpeeds = std::map<std::string, int64_t>;

// The "ret" of the test-wanted reply ({"resp": {"ret": N}}); none when the
// reply is not JSON or holds no integer "ret".
std::optional<int64_t> NBParseCdnQueryReply(const std::string &body);
// The test URLs of the test-hosts reply: "resp" with "ret" 0 (or none) and
// "test_hosts", an array of [name, URL] pairs of texts. None when the reply
// is not JSON, "ret" is another value, "test_hosts" is missing or any
// element is not a pair of texts. A pair whose URL is not http or https is
// left out: the test fetches nothing else.
std::optional<NBCdnTestHosts> NBParseCdnTestHosts(const std::string &body);
// "scns=a_b&speeds=1_2": the names and their times in the same order, each
// name percent-encoded and "_" between the items.
std::string NBCdnReportQuery(const NBCdnSpeeds &speeds);

class NBVodSpeedTestInterface
{
  public:
    static NBVodSpeedTestInterface &defaultNBVodSpeedTestInterface();

    void requestRegist(uint64_t userId);
    // answer gets the reply's "ret"; nothing comes for a failed or
    // unreadable reply.
    void requestQueryCdnInfo(uint64_t userId, std::function<void(int64_t ret)> answer);
    // answer gets the test URLs; nothing comes for a failed or refused reply.
    void requestQueryCdnTestHosts(std::function<void(const NBCdnTestHosts &)> answer);
    void requestReportCdnInfo(uint64_t userId, const NBCdnSpeeds &speeds);

  private:
    // GET of the API host's base + pathAndQuery; body reaches done only
    // for a reply (any status) that arrived.
    void get(const std::string &pathAndQuery, std::function<void(const std::string &)> done);
};
