/*
 * Strokes a polyline into an RGB image by working in quarters of a pixel column. draw takes the
 * lowest and highest y of the line in each quarter into low and high, once for all pens, then
 * calls paint for each pen in turn, so later pens blend over earlier ones. paint widens those
 * heights by the pen's radius into top and bottom and blends the rows they cover. The four vectors
 * are scratch kept between calls to reuse their memory, so one object cannot draw from two threads
 * at once.
 */
#include "ScopeStroke.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace jv::ui
{
namespace
{
// The largest finite float, not a true infinity. An empty quarter has low above high, and the
// first height taken replaces both.
constexpr auto infinity = std::numeric_limits<float>::max();
} // namespace

void ScopeStroke::draw (juce::Image::BitmapData& image, const std::vector<juce::Point<float>>& points,
                        std::initializer_list<Pen> pens, const juce::RectangleList<int>& areas)
{
    const auto clip = areas.getBounds().getIntersection ({ image.width, image.height });
    auto widest = 0.0f;
    for (const auto& pen : pens)
        widest = std::max (widest, pen.thickness / 2.0f);
    if (points.empty() || clip.isEmpty() || ! (widest > 0.0f) || image.pixelFormat != juce::Image::RGB)
        return;

    // A column's band depends on the polyline up to half a thickness either side of it, so the heights
    // are taken a little beyond the columns that are painted.
    const auto margin = (int) std::ceil (widest) + 1;
    // May lie left of the image: with the clip at 0, a widest radius of 1.5 and a line coming from
    // x = -20, margin is 3 and x0 is -3. The clip on painted below keeps paint off such columns.
    const auto x0 = std::max (clip.getX() - margin, (int) std::floor (points.front().x - widest));
    const auto x1 = std::min (clip.getRight() + margin, (int) std::ceil (points.back().x + widest) + 1);
    if (x1 <= x0)
        return;
    const auto n = (x1 - x0) * quarters;
    low.assign ((size_t) n, infinity);
    high.assign ((size_t) n, -infinity);

    // Heights of the polyline inside each quarter column.
    const auto quarterOf = [&] (float x) { return (int) std::floor ((x - (float) x0) * (float) quarters); };
    const auto take = [this, n] (int c, float a, float b)
    {
        if (c < 0 || c >= n)
            return;
        low[(size_t) c] = std::min ({ low[(size_t) c], a, b });
        high[(size_t) c] = std::max ({ high[(size_t) c], a, b });
    };
    if (points.size() == 1)
        take (quarterOf (points[0].x), points[0].y, points[0].y);
    for (size_t k = 1; k < points.size(); ++k)
    {
        const auto p = points[k - 1], q = points[k];
        const auto first = quarterOf (p.x), last = quarterOf (q.x);
        if (last < 0 || first >= n)
            continue;
        // A vertical segment, or one within a single quarter, gives its whole y span to that
        // quarter. This also keeps the slope below from dividing by zero.
        if (first == last || ! (q.x > p.x))
        {
            take (first, p.y, q.y);
            continue;
        }
        const auto slope = (q.y - p.y) / (q.x - p.x);
        for (int c = std::max (first, 0); c <= std::min (last, n - 1); ++c)
        {
            // The segment is cut to the quarter and not run past its own ends. From (0, 0) to (1,
            // 4) with x0 = 0, quarter 1 spans x 0.25 to 0.5 and takes heights 1 and 2.
            const auto left = std::max (p.x, (float) x0 + (float) c / (float) quarters);
            const auto right = std::min (q.x, (float) x0 + (float) (c + 1) / (float) quarters);
            take (c, p.y + slope * (left - p.x), p.y + slope * (right - p.x));
        }
    }

    auto painted = areas;
    // Leaves only columns that have quarters behind them, so paint can index top and bottom
    // without a check.
    painted.clipTo (juce::Rectangle<int> (x0, clip.getY(), x1 - x0, clip.getHeight()).getIntersection ({ image.width, image.height }));
    for (const auto& pen : pens)
        paint (image, pen, x0, painted);
}

void ScopeStroke::paint (juce::Image::BitmapData& image, Pen pen, int x0, const juce::RectangleList<int>& areas)
{
    const auto r = pen.thickness / 2.0f;
    if (! (r > 0.0f) || areas.isEmpty())
        return;

    // Widened by the disc: a quarter d away reaches sqrt (r^2 - (d / 4)^2) above and below its heights. An
    // empty quarter holds +max / -max, which the widening leaves where they are.
    const auto n = (int) low.size();
    top.assign ((size_t) n, infinity);
    bottom.assign ((size_t) n, -infinity);
    const auto reach = (int) std::floor (r * (float) quarters);
    for (int d = -reach; d <= reach; ++d)
    {
        const auto dx = (float) d / (float) quarters;
        const auto h = std::sqrt (std::max (0.0f, r * r - dx * dx));
        // Keeps c + d inside 0 .. n - 1: d = -2 starts at c = 2, d = 3 stops before n - 3.
        const auto from = std::max (0, -d), to = std::min (n, n - d);
        const auto* lo = low.data() + d;
        const auto* hi = high.data() + d;
        auto* t = top.data();
        auto* b = bottom.data();
        for (int c = from; c < to; ++c)
        {
            t[c] = std::min (t[c], lo[c] - h);
            b[c] = std::max (b[c], hi[c] + h);
        }
    }

    const auto source = pen.colour.getPixelARGB();
    for (const auto& clip : areas)
        for (int x = clip.getX(); x < clip.getRight(); ++x)
        {
            const auto q0 = (size_t) ((x - x0) * quarters);
            // upper and lower enclose the bands of all four quarters; innerTop and innerBottom
            // bound the rows the bands have in common.
            auto upper = infinity, lower = -infinity, innerTop = -infinity, innerBottom = infinity;
            for (size_t q = q0; q < q0 + quarters; ++q)
            {
                upper = std::min (upper, top[q]);
                lower = std::max (lower, bottom[q]);
                innerTop = std::max (innerTop, top[q]);
                innerBottom = std::min (innerBottom, bottom[q]);
            }
            if (upper > lower)
                continue;
            // Rows inside every quarter's band are covered whole; only the rows at its ends are shared out.
            const auto y0 = std::max (clip.getY(), (int) std::floor (upper));
            const auto y1 = std::min (clip.getBottom(), (int) std::ceil (lower));
            const auto full0 = std::max (y0, (int) std::ceil (innerTop)), full1 = std::min (y1, (int) std::floor (innerBottom));
            if (y1 <= y0)
                continue;
            auto* pixel = image.getPixelPointer (x, y0);
            for (int y = y0; y < y1; ++y, pixel += image.lineStride)
            {
                auto alpha = 255u;
                if (y < full0 || y >= full1)
                {
                    auto covered = 0.0f;
                    for (size_t q = q0; q < q0 + quarters; ++q)
                        covered += std::max (0.0f, std::min ((float) y + 1.0f, bottom[q]) - std::max ((float) y, top[q]));
                    // A row covered to 0.75 in each of its four quarters sums to 3, a share of
                    // 0.75, and 255 * 0.75 + 0.5 is cut to alpha 191.
                    alpha = (juce::uint32) (255.0f * std::min (1.0f, covered / (float) quarters) + 0.5f);
                }
                if (alpha > 0)
                    reinterpret_cast<juce::PixelRGB*> (pixel)->blend (source, alpha);
            }
        }
}
} // namespace jv::ui
