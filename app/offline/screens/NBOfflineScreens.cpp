/*
 * Registers the offline layouts first and the screen factory last, so a screen created by name
 * finds its view builders in place.
 */
#include "NBOfflineScreens.h"

#include "NBScreens.h"
#include "VaveriBTViewController.h"
#include "VaveriDownloadSelectionView.h"
#include "VaveriTableViewCell.h"
#include "VaveriViewController.h"

void NBRegisterOfflineScreens()
{
    registerVaveriCellLayouts();
    registerSelectionViewLayouts();
    registerVaveriListLayout();
    registerVaveriBTLayout();
    NBScreens::registerScreen("VaveriViewController", [] { return VaveriViewController::create(); });
}
