/*
 * Makes the local downloads screen available by name, registering its two layouts and a factory.
 */
#include "NBLocalScreens.h"

#include "LocalTableViewCell.h"
#include "LocalViewController.h"
#include "NBScreens.h"

void NBRegisterLocalScreens()
{
    registerLocalCellLayout();
    registerLocalListLayout();
    NBScreens::registerScreen("LocalViewController", [] { return LocalViewController::create(); });
}
