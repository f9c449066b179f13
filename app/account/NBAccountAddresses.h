// The account servers' addresses ("http://host:port"): keys of ours in the
// user defaults, read with NBServiceAddress and empty by default, so that a
// request to a server that is not configured fails as an unreachable host
// would. The service simulator writes them.
#pragma once

// The user-information server ("/userInfo/getUserStorage").
inline constexpr const char *kNBUserInfoHostKey = "NBServiceUserInfoHost";
// The verification-image server ("/image").
inline constexpr const char *kNBVerifyHostKey = "NBServiceVerifyHost";
// The registration server ("/register").
inline constexpr const char *kNBRegisterHostKey = "NBServiceRegisterHost";
// The account site ("/client_login.html", the partner-login return page).
inline constexpr const char *kNBAccountSiteKey = "NBServiceAccountSite";
