/*
 * Request methods format a URL and query, and send stamps the request with a token, a timeout and
 * any value needed to read the reply, then gives it to the HTTP manager with this object as
 * delegate. A reply returns to httpResponseDidReceive, which picks the parser by token and passes
 * its outcome to the logic. A failed transfer goes through answer to the same logic methods,
 * carrying an error value. Nothing is remembered here between request and reply: what the reply
 * needs travels in the request.
 */
#include "NBVodInterface.h"

#include <cstring>

#include "NBCloudPlayAddresses.h"
#include "NBLogicCenter.h"
#include "NBLogicVod.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "NBVodAddresses.h"
#include "NBVodReplies.h"
#include "NBVodSections.h"
#include "QZFoundation.h"
#include "QZFramework.h"
#include "fnd_dispatch.h"
#include "fnd_json.h"

namespace
{

// Read afresh on each use, so a request carries the account as it stands when the request is
// built.
const NBUserData &user()
{
    return *NBSupportCore::data().userData;
}

// Null while there is no logic layer; replies and failures arriving then are dropped.
std::shared_ptr<NBLogicVod> logic()
{
    const auto &center = NBSupportCore::shareSupportCore()->logicLayer;
    return center ? center->vodLogic : nullptr;
}

std::string userId()
{
    return std::to_string(user().ullUserId);
}

std::string enc(const NBText &text)
{
    return QZString::qz_urlEncodedString(text.value_or(""));
}

} // namespace

std::string NBVodPercentEscaped(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The range test comes first because strchr also matches the terminator: a zero byte must
        // be refused before it gets there.
        bool plain = c > 0x20 && c < 0x7f && !strchr("\"%<>[\\]^`{|}", c);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte gives the first digit and the low half the second: a
            // space, 0x20, becomes %20, and the two UTF-8 bytes of "é" become %C3%A9.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string NBVodSessionCookie()
{
    const NBUserData &u = user();
    return "sessionid=" + u.strSessionid.value_or("") + "; jumpkey=" + u.strJunmkey.value_or("") +
           "; userid=" + std::to_string(u.ullUserId);
}

std::shared_ptr<NBVodInterface> NBVodInterface::defaultNBVodInterface()
{
    return qz_globalClassObject<NBVodInterface>();
}

void NBVodInterface::send(QZHttpRequest request, int32_t token, double timeout, fnd::Value userData)
{
    request.token = token;
    request.timeout = timeout;
    request.userData = std::move(userData);
    // shared_from_this needs the object to be owned by a shared_ptr. The pointer also keeps it
    // alive until the posted failure below has run.
    auto self = std::static_pointer_cast<NBVodInterface>(shared_from_this());
    if (request.url.empty()) {
        // No API host: fail as an unreachable host would, on a later turn.
        fnd::dispatchMainAsync([self, request] {
            // The request already holds its token, so this failure reaches the same logic method
            // as a real one. Posting it keeps the caller from being answered inside its own call.
            self->httpRequestDidFail(request, fnd::Error{fnd::kUrlErrorDomain,
                                                         fnd::URL_ERR_CANNOT_CONNECT,
                                                         "cloud-play API host not configured"});
        });
        return;
    }
    QZHttpManager::sharedManager()->sendHttpRequest(request, self);
}

// The API host's URL of path; empty when no host is set.
static std::string apiUrl(const std::string &path)
{
    std::string base = NBServiceAddress(kNBVodApiHostKey);
    // The empty result is the signal that the API is off: send and withCookie both test for an
    // empty URL. Returning the bare path would defeat that test.
    return base.empty() ? "" : base + path;
}

static QZHttpRequest withCookie(QZHttpRequest request)
{
    if (!request.url.empty())
        request.setHeader("Cookie", NBVodSessionCookie());
    return request;
}

// Posts a single entry with id "1" as JSON, while the account goes in the query. The name must
// come in already escaped, since it is written into the body as it is. A return of 0 means the
// request was handed to send; with no host set, the failure still follows through
// responseAddVodFile.
int32_t NBVodInterface::requestAddVodTask(const NBText &url, const NBText &escapedName)
{
    if (!url || !escapedName)
        return -1;
    fnd::Dictionary entry{{"id", fnd::Value("1")}, {"url", fnd::Value(*url)},
                          {"name", fnd::Value(*escapedName)}};
    fnd::Value body(fnd::Dictionary{{"urls", fnd::Value(fnd::Array{fnd::Value(entry)})}});
    std::string json;
    if (!fnd::jsonWrite(body, &json))
        return 1;
    QZHttpRequest request = QZHttpRequest::requestWithURL(
        apiUrl("/req_add_record"), "userid=" + userId() + "&from=vlist&platform=1&sessionid=" +
                                       enc(user().strSessionid) + "&option=2");
    request.method = "POST";
    request.body = json;
    request.setHeader("Content-Type", "application/json");
    send(request, TokenAddRecord, 5);
    return 0;
}

// The query names only the hash and the BT flag: hash 77 with isBt 1 gives "77_1". The file's
// index is not sent but rides along as user data, and NBVodParsePlayPos uses it to pick the file
// from the reply.
void NBVodInterface::requestLastPlayPos(uint64_t urlHash, int32_t isBt, int32_t btIndex)
{
    send(QZHttpRequest::requestWithURL(apiUrl("/req_last_play_pos"),
                                       "userid=" + userId() + "&query_list=" +
                                           std::to_string(urlHash) + "_" + std::to_string(isBt)),
         TokenLastPlayPos, 5, fnd::Value(btIndex));
}

// The report joins four fields with underscores in a fixed order: hash 77, position 30, isBt 1 and
// index 2 give "77_30_1_2".
void NBVodInterface::requestRecoredPlayPos(uint64_t urlHash, int64_t position, int32_t isBt,
                                           int32_t btIndex)
{
    send(QZHttpRequest::requestWithURL(
             apiUrl("/req_report_play_pos"),
             "userid=" + userId() + "&report_data=" + std::to_string(urlHash) + "_" +
                 std::to_string(position) + "_" + std::to_string(isBt) + "_" +
                 std::to_string(btIndex)),
         TokenRecordPlayPos, 5);
}

// The user id, VIP flag and session in the query come from the arguments, whereas the cookie is
// built from the current user record.
void NBVodInterface::requestTransWait(const std::string &url, uint64_t userIdNumber,
                                      const NBText &sessionId, bool isVip, const NBText &videoName)
{
    QZHttpRequest request = withCookie(QZHttpRequest::requestWithURL(
        apiUrl("/req_try_vod"),
        "ver=2.72&url=" + QZString::qz_urlEncodedString(url) +
            "&video_name=" + NBVodPercentEscaped(videoName.value_or("")) +
            "&userid=" + std::to_string(userIdNumber) + "&vip=" + (isVip ? "1" : "0") +
            "&from=Rendolo&platform=1&sessionid=" + enc(sessionId)));
    std::string site = NBServiceAddress(kNBVodWebSiteKey);
    if (!request.url.empty() && !site.empty())
        request.setHeader("Referer", site);
    send(request, TokenTransWait, 5);
}

// The offset goes both into the path and along as user data, because the parser empties the list
// for offset 0 and appends for other offsets. Offset 60 with count 30 asks for
// "/req_num/30/req_offset/60".
void NBVodInterface::requestGetPlayList(int32_t offset, int32_t count)
{
    send(withCookie(QZHttpRequest::requestWithURL(
             apiUrl("/req_history_play_list/req_num/" + std::to_string(count) + "/req_offset/" +
                    std::to_string(offset)),
             "type=all&order=commit")),
         TokenPlayList, 10, fnd::Value(offset));
}

// fatherIndex is the task's position in the history list. It stays on this side as user data, and
// the parser uses it to copy the task's times and section to its files.
void NBVodInterface::requestOpenBt(const NBText &infoHash, int32_t offset, int32_t count,
                                   uint32_t fatherIndex)
{
    // The info hash comes from a server reply: escaped, it stays one path
    // component.
    send(withCookie(QZHttpRequest::requestWithURL(
             apiUrl("/req_subBT/info_hash/" + enc(infoHash) + "/req_num/" +
                    std::to_string(count) + "/req_offset/" + std::to_string(offset)),
             std::nullopt)),
         TokenOpenBt, 10, fnd::Value(fatherIndex));
}

// The flag picks the key the hash is sent under, so hash must be the info hash for a BT task and
// the URL hash otherwise.
void NBVodInterface::requestDeleteTask(bool isBt, const std::string &hash)
{
    send(withCookie(QZHttpRequest::requestWithURL(
             apiUrl("/req_del_list"), std::string(isBt ? "info_hash=" : "url_hash=") +
                                          QZString::qz_urlEncodedString(hash) +
                                          "&flag=0&sessionid=" + enc(user().strSessionid))),
         TokenDelete, 10);
}

// A missing id is sent as an empty value, so both keys are present in the query.
void NBVodInterface::requestGetSubTitle(const NBText &gcid, const NBText &cid)
{
    fnd::Dictionary params{{"gcid", fnd::Value(gcid.value_or(""))},
                           {"cid", fnd::Value(cid.value_or(""))},
                           {"userid", fnd::Value(userId())}};
    send(QZHttpRequest::requestWithURL(apiUrl("/subtitle/list"),
                                       QZString::qz_urlEncodedWtihDictionary(params)),
         TokenSubTitle, 5);
}

// The URL goes into the query unchanged, so the caller must have escaped it; escaping it again
// here would turn each "%" into "%25".
void NBVodInterface::requestGetScreenSnpt(const std::string &encodedUrl)
{
    send(QZHttpRequest::requestWithURL(apiUrl("/req_screensnpt_url"),
                                       "userid=" + userId() + "&url=" + encodedUrl),
         TokenScreenSnpt, 5);
}

// Parsers give back a null value for success or an error value, and the logic receives either
// through one method. The user data is read with the meaning its request gave it: a file index, an
// offset or a task index.
void NBVodInterface::httpResponseDidReceive(const QZHttpResponse &response, const fnd::Data &body)
{
    auto vod = logic();
    if (!vod)
        return;
    NBDataManager &d = NBSupportCore::data();
    switch (response.token) {
    case TokenAddRecord:
        return vod->responseAddVodFile(NBVodParseAddRecord(body));
    case TokenLastPlayPos:
        // An empty optional means the server has no saved position. The logic is then not called
        // at all, unlike after an error.
        if (auto answer = NBVodParsePlayPos(body, static_cast<uint32_t>(response.userData.asUInt()),
                                            *d.playData))
            vod->responseQueryPlayPos(*answer);
        return;
    case TokenRecordPlayPos:
        return vod->responseRecordePlayPos(NBVodParseResult(body));
    case TokenTransWait:
        return vod->responseTransWait(NBVodParseTransWait(body, *d.playData));
    case TokenPlayList: {
        NBVodHistoryContext context;
        context.publicPlayPrefix = NBServiceAddress(kNBVodPlayPrefixKey);
        // The time is taken once for the page, so its items are sorted into sections against the
        // same moment even if the clock passes midnight while parsing.
        context.sectionOf = [now = vod->now()](const NBText &playTime) {
            return NBVodSectionOfPlayTime(playTime, now);
        };
        return vod->responsePlayList(
            NBVodParseHistoryPage(body, response.userData.asInt(), *d.vodData, context));
    }
    case TokenOpenBt:
        return vod->responseOpenBt(NBVodParseBtFiles(
            body, static_cast<uint32_t>(response.userData.asUInt()), *d.vodData));
    case TokenDelete:
        return vod->responseDeleteTask(NBVodParseResult(body));
    case TokenSubTitle:
        return vod->responseGetSubTitle(NBVodParseSubTitles(body, *d.playData));
    case TokenScreenSnpt:
        return vod->responseGetScreenSnpt(NBVodParseScreenSnpt(body, *d.playData));
    default:
        return;
    }
}

void NBVodInterface::httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error)
{
    answer(request.token, fnd::Value(error));
}

// Routes an outcome by token without reading a body. A new token needs a case here as well as in
// httpResponseDidReceive, or its failures would be dropped silently.
void NBVodInterface::answer(int32_t token, const fnd::Value &outcome)
{
    auto vod = logic();
    if (!vod)
        return;
    switch (token) {
    case TokenAddRecord:
        return vod->responseAddVodFile(outcome);
    case TokenLastPlayPos:
        return vod->responseQueryPlayPos(outcome);
    case TokenRecordPlayPos:
        return vod->responseRecordePlayPos(outcome);
    case TokenTransWait:
        return vod->responseTransWait(outcome);
    case TokenPlayList:
        return vod->responsePlayList(outcome);
    case TokenOpenBt:
        return vod->responseOpenBt(outcome);
    case TokenDelete:
        return vod->responseDeleteTask(outcome);
    case TokenSubTitle:
        return vod->responseGetSubTitle(outcome);
    case TokenScreenSnpt:
        return vod->responseGetScreenSnpt(outcome);
    default:
        return;
    }
}
