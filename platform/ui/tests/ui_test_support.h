// Shared pieces of the UI kit's tests: a fixture on the virtual clock,
// pixel comparisons and the contrast of two colours.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_color.h"
#include "ui_image.h"

namespace uitest
{

// Every test runs on the main run loop with the virtual clock.
class UiTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::clockUseVirtual(true);
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
    }
    void TearDown() override
    {
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
    }
};

// Channels within 2/255 of each other (antialiasing and rounding aside).
inline ::testing::AssertionResult SameColor(const ui::Color &got, const ui::Color &want,
                                            double tolerance = 2.0 / 255)
{
    auto near = [&](double a, double b) { return std::fabs(a - b) <= tolerance; };
    if (near(got.red, want.red) && near(got.green, want.green) && near(got.blue, want.blue) &&
        near(got.alpha, want.alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got rgba(" << got.red << "," << got.green << "," << got.blue << "," << got.alpha
           << ") want rgba(" << want.red << "," << want.green << "," << want.blue << ","
           << want.alpha << ")";
}

inline ::testing::AssertionResult PixelIs(const ui::Image &image, int x, int y,
                                          const ui::Color &want, double tolerance = 2.0 / 255)
{
    auto r = SameColor(image.pixelAt(x, y), want, tolerance);
    if (!r)
        r << " at (" << x << "," << y << ")";
    return r;
}

// The contrast of two drawn (opaque) colours, from 1 to 21, as the usual
// readability guidelines define it from their relative luminance.
inline double contrast(const ui::Color &a, const ui::Color &b)
{
    auto luminance = [](const ui::Color &c) {
        auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace uitest
