// The screens that show web pages, in the whole application on the browser
// engine under an X server of the test's own, against the simulator: the
// partner login from the partner site's page to the main screen, with the
// bind-success return refused and the page left open, and the agreement.
#include "NBLogicLogin.h"
#include "NBWebScreens.h"
#include "RegisterViewController.h"
#include "QZActivityIndicatorView.h"
#include "account_app_fixture.h"
#include "fnd_cookie_storage.h"
#include "ui_display_helper.h"
#include "ui_glib_run_loop.h"

namespace
{

class WebScreensOnSimulator : public accounttest::AccountScreensOnSimulator
{
  protected:
    void beforeLaunch() override
    {
        ASSERT_TRUE(openTestDisplay());
        bridge = std::make_unique<ui::GlibRunLoop>(fnd::RunLoop::main());
    }
    void TearDown() override
    {
        AccountScreensOnSimulator::TearDown();
        bridge.reset();
    }
    // A first load starts the engine's web process: slow on a busy machine.
    bool waitFor(const std::function<bool()> &done, double seconds) override
    {
        return pumpUntil(done, static_cast<unsigned>(seconds) + 30);
    }
    static bool loading(ui::View &view)
    {
        return view.viewWithTag(QZActivityIndicatorView::kLoadingViewTag) != nullptr;
    }
    std::unique_ptr<ui::GlibRunLoop> bridge;
};

TEST_F(WebScreensOnSimulator, PartnerLoginFromThePartnerPageToTheMainScreen)
{
    fnd::HttpCookie old;
    old.name = "partner";
    old.value = "old";
    old.domain = "127.0.0.1";
    ASSERT_TRUE(fnd::HttpCookieStorage::shared().setCookie(old));
    login()->weiboAllianceLoginAction(nullptr);
    auto page = std::dynamic_pointer_cast<AllianceLoginViewController>(
        login()->presentedViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(NBSupportCore::shareSupportCore()->logicLayer->loginLogic->iLoginType(),
              NBLoginTypeWeibo);
    EXPECT_NE(page->strUrl.find("/connect_login.php?connect=weibo&redirect_url=http%3A%2F%2F127.0.0.1%3A"),
              std::string::npos)
        << page->strUrl;
    EXPECT_TRUE(fnd::HttpCookieStorage::shared().cookies().empty()) << "cookies deleted";
    ASSERT_TRUE(waitFor([&] { return !loading(*page->webView); }, 60));
    EXPECT_EQ(page->webView->stringByEvaluatingJavaScriptFromString("document.title"), "合作帐号登录");

    // The bind-success return is refused and the page stays.
    page->webView->stringByEvaluatingJavaScriptFromString("document.getElementById('bind').click()");
    waitFor([] { return false; }, 2);
    EXPECT_EQ(login()->presentedViewController(), page);
    EXPECT_EQ(page->webView->stringByEvaluatingJavaScriptFromString("document.title"), "合作帐号登录");

    // The session-login return closes the page and logs in with its session.
    page->webView->stringByEvaluatingJavaScriptFromString("document.getElementById('login').click()");
    ASSERT_TRUE(mainScreenShown())
        << shownBoxTitle() << " page open: " << (login() && login()->presentedViewController() == page);
    EXPECT_EQ(user().strUsername, "demo");
    EXPECT_EQ(user().enumLoginState, NBLoginStateOnline);
}

TEST_F(WebScreensOnSimulator, TheAgreementLoads)
{
    login()->registerAction(nullptr);
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window()->rootViewController());
    ASSERT_TRUE(nav);
    auto reg = std::dynamic_pointer_cast<RegisterViewController>(nav->topViewController());
    ASSERT_TRUE(reg);
    reg->protocolAction(nullptr);
    auto agreement = std::dynamic_pointer_cast<ProtocolViewController>(reg->presentedViewController());
    ASSERT_TRUE(agreement);
    ASSERT_TRUE(waitFor([&] { return !loading(*agreement->protocolWebV); }, 60));
    EXPECT_EQ(agreement->protocolWebV->stringByEvaluatingJavaScriptFromString("document.title"),
              "Nimbra HD 用户协议");
}

} // namespace
