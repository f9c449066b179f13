/*
 * Looks up the running UI layer, its main screen and the offline logic afresh on each call, so
 * callers get what exists at that moment. Lookups through the UI layer accept its absence, while
 * vaveriLogic dereferences the whole chain and needs the core's logic layer to be in place.
 */
#include "VaveriScreenKit.h"

#include "NBLogicCenter.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBSupportCore.h"

namespace VaveriScreenKit
{

std::shared_ptr<NBUILayer> uiLayer()
{
    return NBCurrentUILayer();
}

std::shared_ptr<RootViewController> rootVC()
{
    auto layer = uiLayer();
    return layer ? layer->rootVC : nullptr;
}

NBLogicVaveri &vaveriLogic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->vaveriLogic;
}

bool checkNetworkEnable()
{
    auto layer = uiLayer();
    return layer && layer->checkNetworkEnable();
}

void setMainScreenEnabled(bool enabled, bool content)
{
    auto root = rootVC();
    if (!root)
        return;
    if (root->leftControlView)
        root->leftControlView->setUserInteractionEnabled(enabled);
    // With content false the content area keeps its current state, whatever enabled says.
    if (content && root->rightControlView)
        root->rightControlView->setUserInteractionEnabled(enabled);
}

void sendToFileOpen(const std::string &selector, const fnd::Value &argument)
{
    if (auto layer = uiLayer())
        NBScreens::send(layer->fileOpenVC, selector, argument);
}

ui::ImagePtr stretched(const ui::ImagePtr &image, double cap)
{
    return image ? image->resizable({cap, cap, cap, cap}) : nullptr;
}

} // namespace VaveriScreenKit
