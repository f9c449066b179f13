// The account labels that the settings and user information screens share:
// the nickname, the cloud-box space and the offline space read from the
// records, and the logout question with its buttons. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_alert_view.h"
#include "ui_label.h"

namespace NBAccountLabels
{

// The nickname, or "昵称为空".
std::string nickname();
// "used / total" of the cloud box, or "没有获取到空间大小" without a total.
std::string cloudSpace();
// "used / total" of the offline space, or "0B/0B" without a total.
std::string vaveriSpace();

// The three labels filled from the records (any may be null).
void update(ui::Label *username, ui::Label *userSpace, ui::Label *vaveriSpace);
// The three labels emptied (after a logout).
void clear(ui::Label *username, ui::Label *userSpace, ui::Label *vaveriSpace);

// The logout question's tag and its buttons ("取消" index 0, "确定").
inline constexpr int kLogoutTag = 66;
std::vector<std::string> buttonsForAlertView();
void askLogout(const std::shared_ptr<ui::AlertViewDelegate> &delegate);
// The login logic's logout: true when it logged out; an error is shown
// under "提示" and answers false.
bool logout();

} // namespace NBAccountLabels
