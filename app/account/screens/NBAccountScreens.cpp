/*
 * Ties each layout name to a function that creates its screen, so that callers can ask NBScreens
 * for a screen by name without including its class. The registration has to run before the first
 * such request.
 */
#include "NBAccountScreens.h"

#include "FeedbackViewController.h"
#include "LoginViewController.h"
#include "NBScreens.h"
#include "NBWebScreens.h"
#include "PrivPasswordViewController.h"
#include "RegisterViewController.h"
#include "SettingTaskNumViewController.h"
#include "SettingViewController.h"
#include "UserInfoViewController.h"

void NBRegisterAccountScreens()
{
    // A function is handed over, not a screen, so this call creates nothing. The web and passcode
    // screens use the same constant to name their layout builder, so name and layout must change
    // together.
    NBScreens::registerScreen(kNBLoginLayout, [] { return LoginViewController::create(); });
    NBScreens::registerScreen(kNBPrivPasswordLayout,
                              [] { return PrivPasswordViewController::create(); });
    NBScreens::registerScreen(kNBRegisterLayout, [] { return RegisterViewController::create(); });
    NBScreens::registerScreen(kNBSettingLayout, [] { return SettingViewController::create(); });
    NBScreens::registerScreen(kNBSettingTaskNumLayout,
                              [] { return SettingTaskNumViewController::create(); });
    NBScreens::registerScreen(kNBFeedbackLayout, [] { return FeedbackViewController::create(); });
    NBScreens::registerScreen(kNBProtocolLayout, [] { return ProtocolViewController::create(); });
    NBScreens::registerScreen(kNBAllianceLoginLayout,
                              [] { return AllianceLoginViewController::create(); });
    NBScreens::registerScreen(kNBUserInfoLayout, [] { return UserInfoViewController::create(); });
}
