/*
 * Gathers the screens of the separate features for the UI layer and answers what is open at the
 * moment. Registration passes through each feature's own function, while the queries read the UI
 * layer's slot or the support core afresh on each call and answer none or false when it is not
 * filled.
 */
#include "NBAppScreens.h"

#include "NBAccountScreens.h"
#include "NBDetectScreens.h"
#include "NBLanShareScreens.h"
#include "NBLocalScreens.h"
#include "NBModularManager.h"
#include "NBOfflineScreens.h"
#include "NBScreenKit.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "NBVodScreens.h"
#include "NBWalkboxScreens.h"
#include "PlayerViewController.h"
#include "RootViewController.h"
#include "ui_window.h"

void NBRegisterAppScreens()
{
    NBRegisterAccountScreens();
    NBRegisterOfflineScreens();
    NBRegisterPlayerScreens();
    NBRegisterLanShareScreens();
    NBRegisterVodScreens();
    NBRegisterLocalScreens();
    NBRegisterWalkboxScreens();
    NBRegisterDetectScreens();
}

std::vector<ui::ViewControllerPtr> NBAppPanelScreens(const ui::WindowPtr &window)
{
    const auto &layer = NBCurrentUILayer();
    // A root taken off the window, as at termination, also gives an empty list, even if panels
    // still exist.
    if (!layer || !layer->rootVC || window->rootViewController() != layer->rootVC)
        return {};
    std::vector<ui::ViewControllerPtr> screens;
    // The result keeps this fixed order, not the order of opening, and skips empty slots.
    for (const ui::ViewControllerPtr &screen :
         {layer->vaveriVC, layer->walkboxVC, layer->localVC, layer->vodVC, layer->detectVC,
          layer->wirelessShareVC, layer->vaveriBTVC, layer->photoLibraryVC, layer->fileOpenVC,
          layer->settingVC, layer->userInfoVC, layer->feedbackVC, layer->settingTaskNumVC})
        if (screen)
            screens.push_back(screen);
    return screens;
}

bool NBAppBrowserOpen()
{
    const auto &layer = NBCurrentUILayer();
    return layer && layer->detectVC;
}

bool NBAppVideoLoaded()
{
    const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
    return modules && modules->playerModular();
}
