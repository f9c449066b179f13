// What the account screens' tests share: the UI layer's headless tree on
// the virtual clock with the real logic centre (app_ui_fixture.h), this
// library's screens registered and the UI layer installed where the
// screens find it, and small drivers for typing and reading the tree.
#pragma once

#include "NBAccountScreens.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "UIView+QZUI.h"
#include "app_ui_fixture.h"
#include "ui_label.h"
#include "ui_text_input.h"

namespace accounttest
{

class AccountScreenTest : public appuitest::AppUiTest
{
  protected:
    void SetUp() override
    {
        AppUiTest::SetUp();
        NBRegisterAccountScreens();
        NBCurrentUILayer() = layer;
    }
    void TearDown() override
    {
        NBCurrentUILayer().reset();
        for (const char *name : {kNBAllianceLoginLayout, kNBRegisterLayout, kNBSettingTaskNumLayout,
                                 kNBFeedbackLayout, kNBProtocolLayout})
            NBScreens::registerScreen(name, nullptr);
        AppUiTest::TearDown();
    }

    // Types text one character at a time, as a keyboard does, into the
    // first responder; each character is asked for on its own.
    static void typeEach(ui::Driver &driver, const std::string &text)
    {
        for (size_t at = 0; at < text.size();) {
            size_t len = 1;
            while (at + len < text.size() && (uint8_t(text[at + len]) & 0xC0) == 0x80)
                len++;
            driver.type(text.substr(at, len));
            at += len;
        }
    }
    // The title of the framework message box on screen, "" when none.
    static std::string boxTitle()
    {
        auto box = currentBox();
        return box ? box->title() : "";
    }
    static std::string boxMessage()
    {
        auto box = currentBox();
        return box ? box->message() : "";
    }
    // The caption of the loading view over view, none when it is not shown.
    static std::optional<std::string> loading(const ui::ViewPtr &view)
    {
        if (!view)
            return std::nullopt;
        // A stopped loading view gives its tag up while it fades.
        if (auto spinner = std::dynamic_pointer_cast<QZActivityIndicatorView>(
                view->viewWithTag(QZActivityIndicatorView::kLoadingViewTag)))
            return spinner->text().value_or("");
        return std::nullopt;
    }
    static fnd::Value error(int64_t code)
    {
        return NBError::errorWithDomain("NBGqmErrorDomain", code, "");
    }
};

} // namespace accounttest
