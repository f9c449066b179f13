// The client of the cloud-play API: builds each request to the cloud-play
// API host, sends it through the framework HTTP client and hands the
// reply, read into the data manager's records (NBVodReplies.h), to the
// cloud-play logic, its only caller, by the request's token. The session
// id and jump key travel only to that host and are never logged. With no
// host configured a request fails on a later turn as an unreachable host
// would. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NBRecord.h"
#include "QZHttpManager.h"
#include "fnd_object.h"
#include "fnd_value.h"

class NBVodInterface : public fnd::Object, public QZHttpConnDelegate
{
  public:
    enum Token : int32_t {
        TokenAddRecord = 1,
        TokenLastPlayPos = 2,
        TokenRecordPlayPos = 3,
        TokenTransWait = 4,
        TokenPlayList = 5,
        TokenOpenBt = 6,
        TokenDelete = 7,
        TokenSubTitle = 9,
        TokenScreenSnpt = 10,
    };

    static std::shared_ptr<NBVodInterface> defaultNBVodInterface();

    // -1 and nothing sent for a missing URL or name; 1 when they make no
    // JSON body (text that is not UTF-8); 0 when sent.
    int32_t requestAddVodTask(const NBText &url, const NBText &escapedName);
    void requestLastPlayPos(uint64_t urlHash, int32_t isBt, int32_t btIndex);
    void requestRecoredPlayPos(uint64_t urlHash, int64_t position, int32_t isBt, int32_t btIndex);
    void requestTransWait(const std::string &url, uint64_t userId, const NBText &sessionId,
                          bool isVip, const NBText &videoName);
    void requestGetPlayList(int32_t offset, int32_t count);
    void requestOpenBt(const NBText &infoHash, int32_t offset, int32_t count, uint32_t fatherIndex);
    void requestDeleteTask(bool isBt, const std::string &hash);
    void requestGetSubTitle(const NBText &gcid, const NBText &cid);
    void requestGetScreenSnpt(const std::string &encodedUrl);

    void httpResponseDidReceive(const QZHttpResponse &response, const fnd::Data &data) override;
    void httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error) override;

  private:
    void send(QZHttpRequest request, int32_t token, double timeout, fnd::Value userData = {});
    void answer(int32_t token, const fnd::Value &outcome);
};

// Text escaped as the platform's URL escaping of UTF-8 does it: bytes that
// may not stand in a URL (spaces, quotes, "%", "<>[]\\^`{|}", controls and
// every non-ASCII byte) as %XX; reserved characters stay.
std::string NBVodPercentEscaped(const std::string &text);
// The session cookie of the user record.
std::string NBVodSessionCookie();
