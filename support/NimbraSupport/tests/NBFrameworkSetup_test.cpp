// The application's framework set-up at launch leaves exactly its values:
// the window, the bus centre, the services it asks for and no others, every
// skin property it names, the ones it leaves unset, and the layout record
// field by field.
#include <gtest/gtest.h>

#include "NBFrameworkSetup.h"
#include "NBMessageDescription.h"
#include "QZCommonKits+QZUI.h"
#include "QZFramework.h"
#include "QZProtoCenter.h"
#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_window.h"

namespace
{

TEST(NBFrameworkSetup, LeavesExactlyTheLaunchValues)
{
    // Kept in local variables so that the checks below can compare identity, not just presence.
    auto window = std::make_shared<ui::Window>();
    auto centre = std::make_shared<QZProtoCenter>();
    configQZFramework(window, centre);

    QZFramework &fw = QZFramework::getObj();
    EXPECT_EQ(fw.window(), window);
    EXPECT_EQ(fw.protoCenter(), centre);
    EXPECT_TRUE(fw.messageBox());
    EXPECT_TRUE(fw.modalControl());
    EXPECT_TRUE(fw.reporter());
    // The three services the application asks for all exist: asking again
    // answers yes for each.
    for (int type : {QZFramework::QZ_SERVICE_MESSAGE_BOX, QZFramework::QZ_SERVICE_MODAL_CONTROL,
                     QZFramework::QZ_SERVICE_REPORTER})
        EXPECT_TRUE(fw.initPropertyOfType(type)) << "type " << type;
    // These three must stay empty, which shows that the set-up asks for nothing extra.
    EXPECT_FALSE(fw.procMsgBox()) << "the progress box is never created";
    EXPECT_FALSE(fw.objRegister());
    EXPECT_FALSE(fw.cTimer());

    const QZFrameworkConfig &skin = QZFramework::getConfig();
    struct Name {
        // A reference into the live configuration, so the table copies no property; an expected
        // value of nullopt means the set-up must leave that property unset.
        const std::optional<std::string> &property;
        std::optional<std::string> value;
    } names[] = {
        {skin.imgLoadingAnimateGray, "loading_ani_gray"},
        {skin.imgLoadingAnimateWhite, "loading_ani_white"},
        {skin.imgAlertBK, "msg_wnd_bg"},
        {skin.imgTabBarBK, "tab_bar_bk"},
        {skin.imgNaviBK, "navi_bk"},
        {skin.imgNaviBackBtnNormal, "navi_back_normal"},
        {skin.imgNaviBackBtnDown, "navi_back_pressdown"},
        {skin.imgNaviBtnNormal, "navi_btn_normal"},
        {skin.imgNaviBtnDown, "navi_btn_pressdown"},
        {skin.imgEGOHeaderDefaultArrow, "egoGrayArrow"},
        {skin.imgEGOFooterDefaultArrow, "egoGrayArrow2"},
        {skin.imgTableAccessArrow, "table_accessory_arrow"},
        {skin.imgBtnGoTop, std::nullopt},
        {skin.imgLabelBtnBK, std::nullopt},
        {skin.imgSearchIcon, std::nullopt},
        {skin.imgCheckButtonChecked, std::nullopt},
        {skin.imgCheckButtonUnchecked, std::nullopt},
    };
    for (const auto &n : names)
        EXPECT_EQ(n.property, n.value) << n.value.value_or("(unset)");
    // Stops here when the colour is unset, since the next lines dereference it.
    ASSERT_TRUE(skin.clrNaviBtnText);
    EXPECT_DOUBLE_EQ(skin.clrNaviBtnText->red, 225 / 255.0);
    EXPECT_DOUBLE_EQ(skin.clrNaviBtnText->blue, 225 / 255.0);
    EXPECT_EQ(skin.fontNaviButton, ui::Font::systemFont(14));
    EXPECT_EQ(skin.clrQZTableBK, ui::Color::whiteColor());
    EXPECT_EQ(skin.clrQZTableSep, ui::Color::whiteColor());
    EXPECT_EQ(skin.clrQZTableText, ui::Color::whiteColor());
    EXPECT_EQ(skin.clrQZTableSecText, ui::Color::darkGray());
    EXPECT_FALSE(skin.clrLabelBarText);

    _tagSQZValueConfig vc = skin.QZVC();
    // Views the record as a row of floats, so the expected numbers follow the order in which its
    // fields are declared. Inserting or moving a field shifts every number after it.
    const float *fields = reinterpret_cast<const float *>(&vc);
    const float want[28] = {44, 31, 2, 30, 32, 0, 150, 16, 16, 150, 29, 29, 44, 2,
                            30, 0,  0, 0,  0,  0, 73,  30, 30, 30,  0,  44, 4,  13};
    for (int i = 0; i < 28; i++)
        EXPECT_EQ(fields[i], want[i]) << "field " << i + 1;
}

// A code's text replaces the box on screen, as the title of a box with the
// one button "确定".
TEST(NBFrameworkSetup, MessageCodesShowInTheFrameworkBox)
{
    // Virtual time and a run loop bound to this thread come before any box is shown, so that the
    // test itself decides when delayed work runs.
    fnd::clockUseVirtual(true);
    fnd::RunLoop::main().bindToCurrentThread();
    auto window = std::make_shared<ui::Window>();
    window->makeKeyAndVisible();
    configQZFramework(window, std::make_shared<QZProtoCenter>());

    NBMessageDescription::showDescriptionByCode(104);
    auto first = QZCommonKits::getCurrentMessageBox();
    ASSERT_TRUE(first);
    // The text of the code goes into the title and the message stays empty.
    EXPECT_EQ(first->title(), "无网络连接");
    EXPECT_EQ(first->message(), "");
    EXPECT_EQ(first->buttonTitleAtIndex(0), "确定");
    // The second argument is an error number, which is appended to the text of the code.
    NBMessageDescription::showDescriptionByCode(702, 102409);
    auto second = QZCommonKits::getCurrentMessageBox();
    // The first box is still held here, so the new one cannot reuse its address and the comparison
    // is meaningful.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->title(), "下载失败，请重试, 错误码为: 102409");
    EXPECT_FALSE(first->bIsVisible()) << "the earlier box was closed";
    // Clean-up has an order: close the box, advance the loop so that pending work can finish, then
    // reset the loop and give back the real clock.
    QZCommonKits::killCurrentMessageBox();
    fnd::RunLoop::main().advance(1000);
    fnd::RunLoop::main().reset();
    fnd::clockUseVirtual(false);
}

} // namespace
