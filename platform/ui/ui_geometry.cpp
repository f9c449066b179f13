/*
 * Plain value arithmetic on rectangles and affine maps: each function returns a new value and
 * leaves its operands alone. Rectangles are combined by their four edges and turned back into
 * origin and size at the end. translated, scaled and rotated all go through concat, so its order
 * of factors decides what they mean.
 */
#include "ui_geometry.h"

#include <algorithm>
#include <cmath>

namespace ui
{

bool Rect::contains(Point p) const
{
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::intersects(const Rect &other) const
{
    // Rectangles that only share an edge do not intersect: 0..10 and 10..20 overlap by no width.
    return !intersection(other).isEmpty();
}

Rect Rect::intersection(const Rect &o) const
{
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect &o) const
{
    // An empty side is skipped, or its origin would stretch the union, as a default Rect would to
    // 0, 0.
    if (isEmpty())
        return o;
    if (o.isEmpty())
        return *this;
    double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

// The size is not clamped: 10 wide inset by 6 gives -2, which isEmpty() counts as empty.
Rect Rect::insetBy(double dx, double dy) const
{
    return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
}

Rect Rect::offsetBy(double dx, double dy) const
{
    return {origin.x + dx, origin.y + dy, size.width, size.height};
}

// Rounds the edges, not the size: 0.5..1.5 becomes 0..2, two wide.
Rect Rect::integral() const
{
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

Rect insetRect(const Rect &r, const EdgeInsets &in)
{
    return {r.origin.x + in.left, r.origin.y + in.top, r.size.width - in.left - in.right,
            r.size.height - in.top - in.bottom};
}

AffineTransform AffineTransform::translation(double x, double y)
{
    return {1, 0, 0, 1, x, y};
}

AffineTransform AffineTransform::scale(double sx, double sy)
{
    return {sx, 0, 0, sy, 0, 0};
}

AffineTransform AffineTransform::rotation(double radians)
{
    double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// Order matters: scale by 2, then translation by 10, sends x = 1 to 12; the other way round, to
// 22.
AffineTransform AffineTransform::concat(const AffineTransform &o) const
{
    return {a * o.a + b * o.c, a * o.b + b * o.d,          c * o.a + d * o.c,
            c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
}

// The new step acts before this transform: scale(2, 2).translated(10, 0) moves by 20.
AffineTransform AffineTransform::translated(double x, double y) const
{
    return translation(x, y).concat(*this);
}

AffineTransform AffineTransform::scaled(double sx, double sy) const
{
    return scale(sx, sy).concat(*this);
}

AffineTransform AffineTransform::rotated(double radians) const
{
    return rotation(radians).concat(*this);
}

AffineTransform AffineTransform::inverted() const
{
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det))
        return {};
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Point AffineTransform::apply(Point p) const
{
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

Size AffineTransform::apply(Size s) const
{
    return {a * s.width + c * s.height, b * s.width + d * s.height};
}

Rect AffineTransform::apply(const Rect &r) const
{
    // A turn can bring any corner to the outside: a quarter turn of 10 x 20 at 0, 0 covers x
    // -20..0, y 0..10.
    Point p[4] = {apply(r.origin), apply(Point{r.maxX(), r.minY()}),
                  apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point &q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace ui
