// What the offline screens reach outside themselves: the running UI layer
// and its main screen, the offline logic and the data records, and the
// cloud-play objects that answer by selector (the file-open controller and
// the cloud-play logic), which are absent until that feature is built in.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "NBDataManager.h"
#include "NBLogicVaveri.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "RootViewController.h"
#include "fnd_value.h"
#include "ui_image.h"

namespace VaveriScreenKit
{

std::shared_ptr<NBUILayer> uiLayer();
std::shared_ptr<RootViewController> rootVC();
NBLogicVaveri &vaveriLogic();
inline NBDataManager &data()
{
    return NBSupportCore::data();
}
// The UI layer's network check (shows "无网络连接" itself); false without
// a UI layer.
bool checkNetworkEnable();
// The main screen's menu bar (and, with content, its content area) taking
// touches or not.
void setMainScreenEnabled(bool enabled, bool content);
// Sends an operation to the file-open controller by selector.
void sendToFileOpen(const std::string &selector, const fnd::Value &argument = fnd::Value());

// The image stretchable with a cap of cap points on every side (the
// screens' buttons and panel backgrounds); null in, null out.
ui::ImagePtr stretched(const ui::ImagePtr &image, double cap);

} // namespace VaveriScreenKit
