/*
 * Turns the account records into label texts and runs the logout dialogue. A space text depends on
 * its total: zero gives a fixed fallback, otherwise both byte counts are formatted and joined.
 * Logging out takes two steps: askLogout puts the question, and logout, a separate call, does the
 * work once the user has agreed.
 */
#include "NBAccountLabels.h"

#include "NBAccountScreenKit.h"
#include "NBExtensions.h"
#include "NBLogicLogin.h"
#include "NBReply.h"
#include "QZCommonKits+QZUI.h"

using namespace NBAccountScreens;

namespace NBAccountLabels
{

static std::string usedOfTotal(uint64_t used, uint64_t total, const char *separator)
{
    return NBString::nb_stringWithFileSize(used) + separator + NBString::nb_stringWithFileSize(total);
}

std::string nickname()
{
    const NBText &name = data().userData->strNickname;
    return name ? *name : "昵称为空";
}

std::string cloudSpace()
{
    const NBWalkboxData &box = *data().walkboxData;
    // The total alone decides, so 0 bytes used of a known total still prints as a pair.
    return box.ullCloudTotalSpace ? usedOfTotal(box.ullCloudUsedSpace, box.ullCloudTotalSpace, " / ")
                                  : "没有获取到空间大小";
}

std::string vaveriSpace()
{
    const NBVaveriData &offline = *data().vaveriData;
    return offline.ullVaveriTotalSpace
               ? usedOfTotal(offline.ullVaveriUsedSpace, offline.ullVaveriTotalSpace, " / ")
               : "0B/0B";
}

void update(ui::Label *username, ui::Label *userSpace, ui::Label *vaveriSpaceL)
{
    if (username)
        username->setText(nickname());
    if (userSpace)
        userSpace->setText(cloudSpace());
    if (vaveriSpaceL)
        vaveriSpaceL->setText(vaveriSpace());
}

void clear(ui::Label *username, ui::Label *userSpace, ui::Label *vaveriSpaceL)
{
    for (ui::Label *l : {username, userSpace, vaveriSpaceL})
        if (l)
            l->setText("");
}

std::vector<std::string> buttonsForAlertView()
{
    return {"取消", "确定"};
}

void askLogout(const std::shared_ptr<ui::AlertViewDelegate> &delegate)
{
    // Nothing is logged out here: the answer goes to the delegate, which can recognise this
    // question by kLogoutTag.
    QZCommonKits::MessageBox(std::string("注销后，本地文件不会删除，下次登录后可继续查看。"),
                             std::string("注销登录"), kLogoutTag, delegate, buttonsForAlertView());
}

bool logout()
{
    // The outcome is the returned value, so the caller can clear its labels as soon as this
    // answers true.
    fnd::Value error = logic().loginLogic->reqLogout();
    if (!NBError::isError(error))
        return true;
    QZCommonKits::MessageBox(NBError::nbDescription(error), std::string("提示"));
    return false;
}

} // namespace NBAccountLabels
