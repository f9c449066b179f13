/*
 * Runs the browser screens' layout registrations one after another, then registers the browser
 * screen itself under a string name.
 */
#include "NBDetectScreens.h"

#include "DetectInputBoxViewController.h"
#include "DetectMainViewController.h"
#include "DetectQuicklinkScreens.h"
#include "DetectResourceViewController.h"
#include "DetectViewController.h"
#include "NBScreens.h"

void NBRegisterDetectScreens()
{
    registerDetectViewLayout();
    registerDetectInputBoxLayouts();
    registerDetectMainLayouts();
    registerDetectResourceLayouts();
    registerDetectQuicklinkLayouts();
    // Hands over a factory, not an instance, so the name must match what callers ask for.
    NBScreens::registerScreen("DetectViewController", [] { return DetectViewController::create(); });
}
