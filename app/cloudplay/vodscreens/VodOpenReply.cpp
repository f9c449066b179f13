/*
 * Sorts the answer of a video open into three outcomes: a message by code, a transcoding-wait box,
 * or playback. The screens ask showOpenError first and call startPlayback when it returns false.
 * No play data is passed in: the functions read and write the shared play record of NBSupportCore.
 */
#include "VodOpenReply.h"

#include <algorithm>

#include "FileOpenViewController.h"
#include "NBLogicCenter.h"
#include "NBLogicVod.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "QZFramework.h"
#include "QZMessageBox.h"

namespace VodOpenReply
{

static NBPlayData &play()
{
    return *NBSupportCore::data().playData;
}

// A 0 is no message code: it sends showOpenError on to the wait box, so codes 1 and 2 end there.
int messageCodeForOpenError(int64_t code)
{
    switch (code) {
    case -1:
    case -1001:
        return 901;
    case 1:
    case 2:
        return 0;
    case 3:
        return 908;
    case 4:
        return 909;
    case 33:
        return 907;
    default:
        return 904;
    }
}

bool showOpenError(const fnd::Value &answer, const std::shared_ptr<ui::AlertViewDelegate> &delegate)
{
    if (!NBError::isError(answer))
        return false;
    if (int message = messageCodeForOpenError(answer.asError().code)) {
        NBMessageDescription::showDescriptionByCode(message);
        return true;
    }
    // A negative wait is raised to 0 before the unsigned cast; -5 would otherwise turn into
    // 4294967291 seconds.
    const NBPlayData &p = play();
    std::string title = p.bTransWaitOver24Hours
                            ? std::string("云端转码中，暂时无法打开。")
                            : "转码完成还需要" +
                                  QZCommonKitsNB::getTimeStringFromSeconds(
                                      static_cast<uint32_t>(std::max(p.iTransWaitTime, 0))) +
                                  "。";
    QZFramework::getObj().messageBox()->MessageBox(std::nullopt, title, kTagTransWait, delegate,
                                                   {"确定"}, 0);
    return true;
}

void startPlayback()
{
    auto opener = FileOpenViewController::shared();
    if (!opener)
        return;
    const NBPlayData &p = play();
    opener->strFileName = p.strVideoName;
    opener->ullFileSize = p.ullFileSize;
    opener->strCookies = p.strCookie;
    opener->vodPlayWithStrURL(p.strNormalUrl, p.strHighUrl, p.iVideoStartTime);
}

void recordPositionAtClose()
{
    // The fraction is cut off, so 83.9 is recorded as 83. The record is filled before the request,
    // which takes no arguments.
    NBPlayData &p = play();
    p.iVideoEndTime = static_cast<int32_t>(p.fVideoCurrentTime);
    NBSupportCore::shareSupportCore()->logicLayer->vodLogic->reqRecordePlayPos();
}

} // namespace VodOpenReply
