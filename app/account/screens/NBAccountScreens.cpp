#include "NBAccountScreens.h"

#include "LoginViewController.h"
#include "NBScreens.h"
#include "PrivPasswordViewController.h"
#include "RegisterViewController.h"
#include "SettingViewController.h"
#include "UserInfoViewController.h"

void NBRegisterAccountScreens()
{
    NBScreens::registerScreen(kNBLoginLayout, [] { return LoginViewController::create(); });
    NBScreens::registerScreen(kNBPrivPasswordLayout,
                              [] { return PrivPasswordViewController::create(); });
    NBScreens::registerScreen(kNBRegisterLayout, [] { return RegisterViewController::create(); });
    NBScreens::registerScreen(kNBSettingLayout, [] { return SettingViewController::create(); });
    NBScreens::registerScreen(kNBUserInfoLayout, [] { return UserInfoViewController::create(); });
}
