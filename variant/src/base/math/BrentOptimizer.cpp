/*
 * Shrinks a bracket [a, b] around the best point x, evaluating f once per round. Each round tries
 * the vertex of a parabola through x and the two earlier points w and v, and falls back to a
 * golden-section step when that vertex is not acceptable. The search itself always minimises,
 * working on negated values for a maximum, while `current`, `previous` and `best` hold f's own
 * values for the result.
 */
#include "base/math/BrentOptimizer.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Golden-section fraction, as the single-precision value of 0.381966.
constexpr double GOLDEN_SECTION = 0.3819659948348999;

using Point = std::pair<double, double>;

// The first point unless the second is strictly better.
Point better(const Point& first, const Point& second, bool minimize) {
    if (minimize) return second.second < first.second ? second : first;
    return second.second > first.second ? second : first;
}

// The better of previous and current; current alone before a second point.
Point latest(const std::optional<Point>& previous, const Point& current, bool minimize) {
    return previous ? better(*previous, current, minimize) : current;
}

// Equal to within one unit in the last place.
bool nearlyEqual(double a, double b) {
    return a == b || std::nextafter(a, b) == b;
}

}  // namespace

std::pair<double, double> BrentOptimizer::optimize(const std::function<double(double)>& f, bool minimize, double bound1,
                                                   double bound2, double start) const {
    double a = std::min(bound1, bound2);
    double b = std::max(bound1, bound2);
    double x = start, v = start, w = start;
    // `e` holds the step before the last one; starting at 0 it makes the first round a
    // golden-section step.
    double d = 0.0, e = 0.0;
    const double f0 = f(x);
    double fx = minimize ? f0 : -f0;
    double fv = fx, fw = fx;

    Point current{x, f0};
    std::optional<Point> previous;
    Point best = current;
    int evaluations = 0;

    for (;;) {
        const double m = 0.5 * (a + b);
        const double tol1 = relativeTolerance_ * std::fabs(x) + absoluteTolerance_;
        const double tol2 = 2.0 * tol1;
        // This holds once both ends of the bracket lie within tol2 of x.
        if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) break;

        bool golden = true;
        if (std::fabs(e) > tol1) {
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            // The vertex lies at x + p / q. Making q non-negative lets the test below compare
            // without dividing, and q = 0 fails that test, so p / q is never formed with a zero
            // divisor.
            if (q > 0.0)
                p = -p;
            else
                q = -q;
            r = e;
            e = d;
            // The vertex must fall inside the bracket and the step must be under half the step
            // before last, otherwise poor parabolas could keep the search from converging.
            if (p > q * (a - x) && p < q * (b - x) && std::fabs(p) < std::fabs(0.5 * q * r)) {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = x <= m ? tol1 : -tol1;
                golden = false;
            }
        }
        if (golden) {
            // Steps into the larger part: with x = 1 in [0, 4], e is 3, d about 1.146 and the next
            // point about 2.146.
            e = x < m ? b - x : a - x;
            d = GOLDEN_SECTION * e;
        }

        // A step shorter than tol1 is stretched to it, since values of f closer to x than that
        // tell little apart from rounding.
        const double u = std::fabs(d) >= tol1 ? x + d : (d >= 0.0 ? x + tol1 : x - tol1);
        const double value = f(u);
        const double fu = minimize ? value : -value;
        previous = current;
        current = Point{u, value};
        // A tie keeps the earlier point here although x moves on a tie below, so a constant f
        // returns `start`.
        best = better(best, latest(previous, current, minimize), minimize);

        if (fu <= fx) {
            if (u < x)
                b = x;
            else
                a = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            // A worse point becomes the end on its own side; x stays inside the bracket.
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || nearlyEqual(w, x)) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || nearlyEqual(v, x) || nearlyEqual(v, w)) {
                v = u;
                fv = fu;
            }
        }
        // A limit of 5 allows six calls of f, counting the one at `start`.
        if (++evaluations == iterationLimit_) break;
    }
    return better(best, latest(previous, current, minimize), minimize);
}
