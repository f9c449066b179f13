// Colours: red, green, blue and alpha from 0 to 1, not premultiplied.
#pragma once

namespace ui
{

// Holds a colour as four plain doubles, with factories for common values and member-wise
// comparison; components are stored as given, without clamping, so callers keep them in range.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0; // the default colour is clear

    static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color white(double w, double a = 1) { return {w, w, w, a}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color clear() { return {}; }
    static Color redColor() { return {1, 0, 0, 1}; }
    static Color greenColor() { return {0, 1, 0, 1}; }
    static Color blueColor() { return {0, 0, 1, 1}; }
    static Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    static Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    // Only alpha decides: red.withAlpha(0) is clear here, yet does not compare equal to clear(),
    // whose red is 0.
    bool isClear() const { return alpha <= 0; }
    bool operator==(const Color &) const = default;
};

} // namespace ui
