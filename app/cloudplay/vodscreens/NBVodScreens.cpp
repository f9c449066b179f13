/*
 * Gives the registry a factory for each of two layout names; no controller is built until its
 * factory runs.
 */
#include "NBVodScreens.h"

#include "FileOpenViewController.h"
#include "NBScreens.h"
#include "VodViewController.h"

void NBRegisterVodScreens()
{
    NBScreens::registerScreen("FileOpenViewController",
                              [] { return FileOpenViewController::create(); });
    NBScreens::registerScreen("VodViewController", [] { return VodViewController::create(); });
}
