// The framework's skin: image resource names, colours, fonts and the
// layout record. Widgets read it when they build themselves; the
// application sets it once at start and nothing is told of later changes.
#pragma once

#include <optional>
#include <string>

#include "ui_color.h"
#include "ui_font.h"

// Edge insets in single-precision points: top, left, bottom, right.
struct QZEdgeInsetsF {
    float top = 0;
    float left = 0;
    float bottom = 0;
    float right = 0;
};

// The layout record: 28 floats, in this order.
struct _tagSQZValueConfig {
    float fNaviDefHeight = 0;
    float fNaviBtnDefHeight = 0;
    float fNaviBKLeftCap = 0;
    float fNaviBKTopCap = 0;
    float fNaviBackBtnLeftCap = 0;
    float fNaviBackBtnTopCap = 0;
    float fNaviBackBtnMaxWidth = 0;
    float fNaviBtnLeftCap = 0;
    float fNaviBtnTopCap = 0;
    float fNaviBtnMaxWidth = 0;
    float fNaviImgBtnDefWidth = 0;
    float fNaviImgBtnDefHeight = 0;
    float fTabBarDefHeight = 0;
    float fTabBarBKLeftCap = 0;
    float fTabBarBKTopCap = 0;
    float fLabelBtnHeight = 0;
    QZEdgeInsetsF sLabelBtnInsets;
    QZEdgeInsetsF sAlertInsets;
    float fQZTableHeaderDefHeight = 0;
    float fQZTableCellDefHeight = 44;
    float fBarShadowHeight = 4;
    float fQZActivityIndicatorViewFontSize = 13;
};
static_assert(sizeof(_tagSQZValueConfig) == 28 * sizeof(float));

class QZFrameworkConfig
{
  public:
    // Image resource names; nothing until set.
    std::optional<std::string> imgAlertBK;
    std::optional<std::string> imgNaviBK;
    std::optional<std::string> imgNaviBackBtnNormal;
    std::optional<std::string> imgNaviBackBtnDown;
    std::optional<std::string> imgNaviBtnNormal;
    std::optional<std::string> imgNaviBtnDown;
    std::optional<std::string> imgLoadingAnimateWhite;
    std::optional<std::string> imgLoadingAnimateGray;
    std::optional<std::string> imgEGOHeaderDefaultArrow;
    std::optional<std::string> imgEGOFooterDefaultArrow;
    std::optional<std::string> imgBtnGoTop;
    std::optional<std::string> imgLabelBtnBK;
    std::optional<std::string> imgSearchIcon;
    std::optional<std::string> imgTabBarBK;
    std::optional<std::string> imgCheckButtonChecked;
    std::optional<std::string> imgCheckButtonUnchecked;
    std::optional<std::string> imgTableAccessArrow;
    // Colours and fonts; nothing until set.
    std::optional<ui::Color> clrNaviBtnText;
    std::optional<ui::Font> fontNaviButton;
    std::optional<ui::Color> clrLabelBarText;
    std::optional<ui::Color> clrQZTableBK;
    std::optional<ui::Color> clrQZTableSep;
    std::optional<ui::Color> clrQZTableSecText;
    std::optional<ui::Color> clrQZTableText;

    // The layout record goes in and out as a whole copy: changing a field of
    // a copy changes nothing until it is written back.
    _tagSQZValueConfig QZVC() const { return qzvc_; }
    void setQZVC(const _tagSQZValueConfig &record) { qzvc_ = record; }

  private:
    _tagSQZValueConfig qzvc_;
};
