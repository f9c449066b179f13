/*
 * Fills in the shared UI framework object at launch: first the window and the bus centre, then the
 * services the application uses, then the skin. Picture names, colours and the font are written
 * straight into the framework's own configuration, while the sizes are changed in a local copy
 * that is stored back at the end.
 */
#include "NBFrameworkSetup.h"

#include "QZCommonKits+QZUI.h"
#include "QZFramework.h"
#include "UIView+QZUI.h"

void configQZFramework(const std::shared_ptr<ui::Window> &window,
                       const std::shared_ptr<QZProtoCenter> &protoCenter)
{
    QZFramework &framework = QZFramework::getObj();
    framework.setWindow(window);
    framework.setProtoCenter(protoCenter);
    // The progress box (1), the object register (0) and the function timers
    // (4) are never created.
    framework.initPropertyOfType(QZFramework::QZ_SERVICE_MESSAGE_BOX);
    framework.initPropertyOfType(QZFramework::QZ_SERVICE_MODAL_CONTROL);
    framework.initPropertyOfType(QZFramework::QZ_SERVICE_REPORTER);

    QZFrameworkConfig &skin = QZFramework::getConfig();
    skin.imgLoadingAnimateGray = "loading_ani_gray";
    skin.imgLoadingAnimateWhite = "loading_ani_white";
    skin.imgAlertBK = "msg_wnd_bg";
    skin.imgTabBarBK = "tab_bar_bk";
    skin.imgNaviBK = "navi_bk";
    skin.imgNaviBackBtnNormal = "navi_back_normal";
    skin.imgNaviBackBtnDown = "navi_back_pressdown";
    skin.imgNaviBtnNormal = "navi_btn_normal";
    skin.imgNaviBtnDown = "navi_btn_pressdown";
    skin.imgEGOHeaderDefaultArrow = "egoGrayArrow";
    skin.imgEGOFooterDefaultArrow = "egoGrayArrow2";
    skin.clrNaviBtnText = qz_colorByR(225, 225, 225, 1);
    skin.fontNaviButton = ui::Font::systemFont(14);
    skin.imgTableAccessArrow = "table_accessory_arrow";
    skin.clrQZTableBK = ui::Color::whiteColor();
    skin.clrQZTableSecText = ui::Color::darkGray();
    skin.clrQZTableSep = ui::Color::whiteColor();
    skin.clrQZTableText = ui::Color::whiteColor();

    // vc is a copy, so nothing assigned to it reaches the skin before setQZVC. Starting from the
    // current values instead of an empty structure keeps whatever the skin already holds in
    // members not set here.
    _tagSQZValueConfig vc = skin.QZVC();
    vc.fNaviDefHeight = 44;
    vc.fNaviBtnDefHeight = 31;
    vc.fNaviBKLeftCap = 2;
    vc.fNaviBKTopCap = 30;
    vc.fNaviBackBtnLeftCap = 32;
    vc.fNaviBackBtnTopCap = 0;
    vc.fNaviBackBtnMaxWidth = 150;
    vc.fNaviBtnLeftCap = 16;
    vc.fNaviBtnTopCap = 16;
    vc.fNaviBtnMaxWidth = 150;
    vc.fNaviImgBtnDefWidth = 29;
    vc.fNaviImgBtnDefHeight = 29;
    vc.fTabBarDefHeight = 44;
    vc.fTabBarBKLeftCap = 2;
    vc.fTabBarBKTopCap = 30;
    vc.sAlertInsets = {73, 30, 30, 30};
    // Has to follow the last assignment to vc; a size changed after this call would be lost.
    skin.setQZVC(vc);
}
