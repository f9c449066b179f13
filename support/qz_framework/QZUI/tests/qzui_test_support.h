// Shared pieces of the widgets' tests: a fixture on the virtual clock with
// a main window, a scratch main bundle, pixel comparisons and a small GIF
// writer for hand-made streams.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "QZFramework.h"
#include "QZMessageBox.h"
#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "temp_dir.h"
#include "ui_bundle.h"
#include "ui_graphics.h"
#include "ui_image.h"
#include "ui_test_support.h"
#include "ui_window.h"

namespace qzuitest
{

inline std::string asText(const fnd::Data &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class WidgetTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::clockUseVirtual(true);
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        ui::Bundle::setMainPath(bundle.path());
        ui::Image::clearNamedCache();
        window->makeKeyAndVisible();
        QZFramework::getObj().setWindow(window);
    }
    void TearDown() override
    {
        if (auto boxes = QZFramework::getObj().messageBox())
            boxes->killCurrentMessageBox();
        wait(1);
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
    }
    // Lets seconds of the virtual clock pass.
    static void wait(double seconds)
    {
        fnd::RunLoop::main().advance(static_cast<int64_t>(std::llround(seconds * 1000)));
    }
    void putPng(const std::string &name, const ui::ImagePtr &image)
    {
        bundle.write(name + ".png", asText(image->pngData()));
    }

    TempDir bundle;
    ui::WindowPtr window = std::make_shared<ui::Window>();
};

// A widget test on a themed skin: solid skin pictures in the scratch bundle
// (navigation bar, its buttons, tab bar) and the application's layout
// values; the skin before the test comes back after it.
class SkinnedTest : public WidgetTest
{
  protected:
    static constexpr ui::Color kNaviBK{0.1, 0.3, 0.6, 1};
    static constexpr ui::Color kNaviBtn{0.9, 0.5, 0.1, 1};
    static constexpr ui::Color kNaviBackBtn{0.2, 0.7, 0.3, 1};
    static constexpr ui::Color kTabBarBK{0.25, 0.25, 0.25, 1};

    void SetUp() override
    {
        WidgetTest::SetUp();
        saved_ = QZFramework::getConfig();
        putSolid("navi_bk", kNaviBK, {10, 44});
        putSolid("navi_btn_normal", kNaviBtn, {40, 31});
        putSolid("navi_back_normal", kNaviBackBtn, {40, 31});
        putSolid("tab_bar_bk", kTabBarBK, {10, 44});
        QZFrameworkConfig &skin = QZFramework::getConfig();
        skin.imgNaviBK = "navi_bk";
        skin.imgNaviBtnNormal = "navi_btn_normal";
        skin.imgNaviBackBtnNormal = "navi_back_normal";
        skin.imgTabBarBK = "tab_bar_bk";
        skin.clrNaviBtnText = ui::Color::whiteColor();
        skin.fontNaviButton = ui::Font::systemFont(14);
        _tagSQZValueConfig vc = skin.QZVC();
        vc.fNaviDefHeight = 44;
        vc.fNaviBtnDefHeight = 31;
        vc.fNaviBKLeftCap = 2;
        vc.fNaviBKTopCap = 30;
        vc.fNaviBackBtnLeftCap = 32;
        vc.fNaviBackBtnMaxWidth = 150;
        vc.fNaviBtnLeftCap = 16;
        vc.fNaviBtnTopCap = 16;
        vc.fNaviBtnMaxWidth = 150;
        vc.fTabBarDefHeight = 44;
        vc.fTabBarBKLeftCap = 2;
        vc.fTabBarBKTopCap = 30;
        skin.setQZVC(vc);
    }
    void TearDown() override
    {
        QZFramework::getConfig() = saved_;
        WidgetTest::TearDown();
    }
    void putSolid(const std::string &name, const ui::Color &color, ui::Size size)
    {
        putPng(name, ui::Image::withColor(color, size));
    }

  private:
    QZFrameworkConfig saved_;
};

// Pixel comparisons are the kit's own.
using uitest::SameColor;

// A GIF stream written byte by byte, so that tests can build exactly the
// blocks they need. Pixel data uses a 2-bit minimum code size and a clear
// code before every pixel: plain literals any decoder reads.
class GifWriter
{
  public:
    // A logical screen with an optional global table of four colours.
    GifWriter(int width, int height, std::vector<uint32_t> globalTable = {},
              const char *signature = "GIF89a")
    {
        out += signature;
        le16(width), le16(height);
        uint8_t packed = globalTable.empty() ? 0 : 0x80 | 0x01 | (1 << 4);
        out += char(packed);
        out += '\0', out += '\0';
        table(globalTable);
    }
    GifWriter &loop(int count)
    {
        out += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
        le16(count);
        out += '\0';
        return *this;
    }
    GifWriter &comment(const std::string &text)
    {
        out += "\x21\xFE";
        out += char(text.size());
        out += text;
        out += '\0';
        return *this;
    }
    GifWriter &control(int disposal, int delay, int transparent = -1)
    {
        out += "\x21\xF9\x04";
        out += char((disposal & 7) << 2 | (transparent >= 0 ? 1 : 0));
        le16(delay);
        out += char(transparent >= 0 ? transparent : 0);
        out += '\0';
        return *this;
    }
    // Indexes 0 to 3; a local table of four colours when given.
    GifWriter &image(int x, int y, int w, int h, const std::vector<uint8_t> &pixels,
                     std::vector<uint32_t> localTable = {}, bool sorted = false)
    {
        out += ',';
        le16(x), le16(y), le16(w), le16(h);
        out += char(localTable.empty() ? 0 : 0x80 | (sorted ? 0x20 : 0) | 0x01);
        table(localTable);
        out += '\x02';
        std::string lzw = literals(pixels);
        for (size_t at = 0; at < lzw.size(); at += 255) {
            std::string block = lzw.substr(at, 255);
            out += char(block.size());
            out += block;
        }
        out += '\0';
        return *this;
    }
    std::string finish() { return out + ';'; }
    std::string out;

  private:
    void le16(int v)
    {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    }
    void table(const std::vector<uint32_t> &colours)
    {
        for (uint32_t c : colours) {
            out += char((c >> 16) & 0xFF);
            out += char((c >> 8) & 0xFF);
            out += char(c & 0xFF);
        }
    }
    static std::string literals(const std::vector<uint8_t> &pixels)
    {
        std::string bytes;
        uint32_t acc = 0;
        int bits = 0;
        auto put = [&](int code) {
            acc |= uint32_t(code) << bits;
            bits += 3;
            while (bits >= 8) {
                bytes += char(acc & 0xFF);
                acc >>= 8;
                bits -= 8;
            }
        };
        for (uint8_t p : pixels) {
            put(4); // clear
            put(p & 3);
        }
        put(5); // end of information
        if (bits > 0)
            bytes += char(acc & 0xFF);
        return bytes;
    }
};

} // namespace qzuitest
