#include "NBVodScreens.h"

#include "FileOpenViewController.h"
#include "NBScreens.h"

void NBRegisterVodScreens()
{
    NBScreens::registerScreen("FileOpenViewController", [] { return FileOpenViewController::create(); });
}
