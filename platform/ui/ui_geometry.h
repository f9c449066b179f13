// Points, sizes, rectangles, edge insets and affine transforms of the UI
// kit, in points (one point is one pixel of the 1024 x 768 screen).
#pragma once

namespace ui
{

// Point and Size take their values in a constructor as well as in braces:
// clang 14, which builds the sanitizer presets, has no C++20
// parenthesised aggregate initialisation.
struct Point {
    double x = 0;
    double y = 0;

    constexpr Point() = default;
    constexpr Point(double x_, double y_) : x(x_), y(y_) {}
    bool operator==(const Point &) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}
    bool operator==(const Size &) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Half-open: the left and top edges are inside, the right and bottom not.
    bool contains(Point p) const;
    bool intersects(const Rect &other) const;
    Rect intersection(const Rect &other) const; // empty at the origin when apart
    Rect unionWith(const Rect &other) const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    // The smallest rectangle of whole points that holds this one.
    Rect integral() const;
    bool operator==(const Rect &) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool isZero() const { return top == 0 && left == 0 && bottom == 0 && right == 0; }
    bool operator==(const EdgeInsets &) const = default;
};

Rect insetRect(const Rect &r, const EdgeInsets &insets);

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y);
    static AffineTransform scale(double sx, double sy);
    static AffineTransform rotation(double radians);

    bool isIdentity() const { return *this == AffineTransform{}; }
    // This transform followed by other.
    AffineTransform concat(const AffineTransform &other) const;
    AffineTransform translated(double x, double y) const;
    AffineTransform scaled(double sx, double sy) const;
    AffineTransform rotated(double radians) const;
    // The identity when the transform cannot be inverted.
    AffineTransform inverted() const;
    Point apply(Point p) const;
    Size apply(Size s) const; // without the translation
    // The bounding box of the transformed corners.
    Rect apply(const Rect &r) const;
    bool operator==(const AffineTransform &) const = default;
};

} // namespace ui
