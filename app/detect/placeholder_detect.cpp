/*
 * Fetches three XML lists over HTTP and reports each outcome to one registered delegate. Each
 * request method hands fetch a path, a delegate method and a judge; the judge turns the reply into
 * an empty fnd::Value or an error, which that delegate method receives. A delegate must be set and
 * alive when the reply arrives, or the answer is dropped.
 */
#include "placeholder_detect.h"

#include "NBReply.h"
#include "NBServiceAddress.h"
#include "QZHttpManager.h"
#include "fnd_xml_parser.h"

// Held weakly, so registering does not keep the delegate alive.
static std::weak_ptr<NBConfigListDelegate> g_delegate;

void NBSetConfigListDelegate(std::weak_ptr<NBConfigListDelegate> delegate)
{
    g_delegate = std::move(delegate);
}

namespace
{

using Answer = void (NBConfigListDelegate::*)(const fnd::Value &);

fnd::Value interface_error(int64_t code, const char *text)
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, code, text);
}

// Only the result of the parse counts, so the element handler is empty.
bool well_formed(const fnd::Data &body)
{
    fnd::XmlParser parser;
    return parser.parse(std::string_view(reinterpret_cast<const char *>(body.data()), body.size()),
                        [](const std::string &, const fnd::XmlParser::Attributes &) {});
}

// One fetch of a list; judge turns a reply's status and body into the answer.
void fetch(const char *path, double timeout, Answer answer,
           fnd::Value (*judge)(int32_t status, const fnd::Data &body))
{
    QZHttpRequest request =
        QZHttpRequest::requestWithURL(NBServiceAddress(kNBConfigHostKey) + path, std::nullopt);
    // Zero leaves the request's own time-out in place.
    if (timeout > 0)
        request.timeout = timeout;
    QZHttpManager::sharedManager()->sendHttpRequest(
        request, [answer, judge](const QZHttpResponse *response, const fnd::Data &body,
                                 const fnd::Error *error) {
            // A transport error never reaches judge; a missing response counts as status 0, which
            // cannot pass a test for 200.
            fnd::Value result = error ? interface_error(-1, "网络拉取XML失败！")
                                      : judge(response ? response->statusCode : 0, body);
            // Locked when the reply comes, so a delegate set after sending gets the answer.
            if (auto d = g_delegate.lock())
                ((*d).*answer)(result);
        });
}

fnd::Value parse_error(const fnd::Data &body)
{
    return well_formed(body) ? fnd::Value() : interface_error(-1, "XML解析出现错误！");
}

} // namespace

int NBRecomendedUrlInterface::requestRecomendedUrl()
{
    // Any reply is read, whatever its status.
    fetch("/nimbraHD_recommended_url.xml", 1.0, &NBConfigListDelegate::responseGetRecommendedUrl,
          [](int32_t, const fnd::Data &body) { return parse_error(body); });
    return 0;
}

int NBForbiddenUrlInterface::requestForbiddenUrl()
{
    fetch("/forbidden_url.xml", 1.0, &NBConfigListDelegate::responseGetBlacklistUrl,
          [](int32_t status, const fnd::Data &body) {
              // A bad status and malformed XML give the same error.
              if (status != 200 || !well_formed(body))
                  return interface_error(-1, "未得到最新的黑名单！");
              return fnd::Value();
          });
    return 0;
}

void NBWebStringsFilterInterface::requestFilterStrings()
{
    // The general HTTP client's own time-out.
    fetch("/web_strings_to_filter.xml", 0, &NBConfigListDelegate::responseGetFilterStrings,
          [](int32_t status, const fnd::Data &body) {
              // The status becomes the error code: 404 gives 404, while malformed XML under 200
              // gives -1.
              if (status != 200)
                  return interface_error(status, "服务器响应错误");
              return parse_error(body);
          });
}
