/*
 * Registers the row and list layouts, then a factory that creates the list screen by name.
 */
#include "NBWalkboxScreens.h"

#include "NBScreens.h"
#include "WalkboxTableViewCell.h"
#include "WalkboxViewController.h"

void NBRegisterWalkboxScreens()
{
    registerWalkboxCellLayout();
    registerWalkboxListLayout();
    NBScreens::registerScreen("WalkboxViewController",
                              [] { return WalkboxViewController::create(); });
}
