// The account and settings screens, made by the UI layer, the main screen
// and each other through NBScreens under their layout names.
#pragma once

inline constexpr const char *kNBLoginLayout = "LoginViewController";
inline constexpr const char *kNBAllianceLoginLayout = "AllianceLoginViewController";
inline constexpr const char *kNBRegisterLayout = "RegisterViewController";
inline constexpr const char *kNBPrivPasswordLayout = "PrivPasswordViewController";
inline constexpr const char *kNBSettingLayout = "SettingViewController";
inline constexpr const char *kNBSettingTaskNumLayout = "SettingTaskNumViewController";
inline constexpr const char *kNBFeedbackLayout = "FeedbackViewController";
inline constexpr const char *kNBProtocolLayout = "ProtocolViewController";
inline constexpr const char *kNBUserInfoLayout = "UserInfoViewController";

// The partner-login site ("http://host:port", whose "/connect_login.php"
// the partner-login page opens): a key of ours in the user defaults, empty
// by default; the service simulator writes it.
inline constexpr const char *kNBAllianceSiteKey = "NBServiceAllianceSite";

// Registers a maker for each of the screens above.
void NBRegisterAccountScreens();
