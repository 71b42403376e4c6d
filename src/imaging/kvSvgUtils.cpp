#include "imaging/kvSvgUtils.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <string>

#include "imaging/kvBitmap.h"

namespace qel {

double QuadBezierValue(double a, double b, double c, double t) {
  return a + 2.0 * t * (b - a) + t * t * (a - 2.0 * b + c);
}

double CubicBezierValue(double a, double b, double c, double d, double t) {
  const double s = 1.0 - t;
  return s * s * s * a + 3.0 * t * s * s * b + 3.0 * t * t * s * c + t * t * t * d;
}

namespace {

struct Vec {
  double X, Y;
};

Vec ToVec(TFloatPoint p) { return {p.X, p.Y}; }
Vec Diff(TFloatPoint p, TFloatPoint q) { return {double(p.X) - q.X, double(p.Y) - q.Y}; }

double DistanceToSegment(Vec p, Vec a, Vec b) {
  const double ux = b.X - a.X, uy = b.Y - a.Y;
  const double px = p.X - a.X, py = p.Y - a.Y;
  const double len2 = ux * ux + uy * uy;
  double t = len2 > 0.0 ? (px * ux + py * uy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - t * ux, py - t * uy);
}

// A piece of a curve over [t0, t1] is itself a Bezier curve of the same degree whose end points
// are a and b. Its inner control points are a + h·D(t0) and b - h·D(t1), with h = t1 - t0 and D
// the curve's derivative divided by its degree. The piece lies in the hull of its control points,
// so their distance from the chord bounds the curve's.
struct QuadCurve {
  static TFloatPoint At(const TBezierSink& s, double t) {
    return {static_cast<float>(QuadBezierValue(s.P0.X, s.P1.X, s.P2.X, t)),
            static_cast<float>(QuadBezierValue(s.P0.Y, s.P1.Y, s.P2.Y, t))};
  }
  static Vec D(const TBezierSink& s, double t) {
    const Vec d0 = Diff(s.P1, s.P0), d1 = Diff(s.P2, s.P1);
    return {(1.0 - t) * d0.X + t * d1.X, (1.0 - t) * d0.Y + t * d1.Y};
  }
  static double InnerDistance(const TBezierSink& s, Vec a, Vec b, double t0, double t1) {
    const double h = t1 - t0;
    const Vec d = D(s, t0);
    return DistanceToSegment({a.X + h * d.X, a.Y + h * d.Y}, a, b);
  }
};

struct CubicCurve {
  static TFloatPoint At(const TBezierSink& s, double t) {
    return {static_cast<float>(CubicBezierValue(s.P0.X, s.P1.X, s.P2.X, s.P3.X, t)),
            static_cast<float>(CubicBezierValue(s.P0.Y, s.P1.Y, s.P2.Y, s.P3.Y, t))};
  }
  static Vec D(const TBezierSink& s, double t) {
    const Vec d0 = Diff(s.P1, s.P0), d1 = Diff(s.P2, s.P1), d2 = Diff(s.P3, s.P2);
    const double w0 = (1.0 - t) * (1.0 - t), w1 = 2.0 * t * (1.0 - t), w2 = t * t;
    return {w0 * d0.X + w1 * d1.X + w2 * d2.X, w0 * d0.Y + w1 * d1.Y + w2 * d2.Y};
  }
  static double InnerDistance(const TBezierSink& s, Vec a, Vec b, double t0, double t1) {
    const double h = t1 - t0;
    const Vec d0 = D(s, t0), d1 = D(s, t1);
    return std::max(DistanceToSegment({a.X + h * d0.X, a.Y + h * d0.Y}, a, b),
                    DistanceToSegment({b.X - h * d1.X, b.Y - h * d1.Y}, a, b));
  }
};

bool IsFinite(TFloatPoint p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// The end points' distance alone cannot decide: a loop or a spike whose ends meet has a chord of
// length 0 however far the curve goes, so the control points must lie near the chord as well.
template <class Curve>
bool IsFlatPiece(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0, double t1) {
  if (!(t1 - t0 > 0.0)) return true;
  // Nothing can be measured on points that are not finite; subdividing would never end.
  if (!IsFinite(a) || !IsFinite(b)) return true;
  if (sink.Test && !sink.Test(b.X - a.X, b.Y - a.Y, sink.Tolerance)) return false;
  const double limit = sink.Tolerance > 0.0f ? sink.Tolerance : kDefaultCurveFlatness;
  return !(Curve::InnerDistance(sink, ToVec(a), ToVec(b), t0, t1) > limit);
}

template <class Curve>
void Flatten(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0, double t1,
             int32_t depth) {
  // A piece still bent at the depth limit becomes its chord, so the contour reaches b.
  if (depth <= 1 || IsFlatPiece<Curve>(sink, a, b, t0, t1)) {
    sink.Line(b);
    return;
  }
  const double tm = static_cast<float>((t0 + t1) * 0.5);
  const TFloatPoint m = Curve::At(sink, tm);
  Flatten<Curve>(sink, a, m, t0, tm, depth - 1);
  Flatten<Curve>(sink, m, b, tm, t1, depth - 1);
}

}  // namespace

void FlattenQuadBezier(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0, double t1,
                       int32_t depth) {
  if (sink.Line) Flatten<QuadCurve>(sink, a, b, t0, t1, depth);
}

void FlattenCubicBezier(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0,
                        double t1, int32_t depth) {
  if (sink.Line) Flatten<CubicCurve>(sink, a, b, t0, t1, depth);
}

}  // namespace qel

namespace qel {

namespace {

bool IsSpace(char16_t c) { return c <= 32; }
bool IsNumberChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
}

// Reads the decimal number in text[start, end): answers -1 and the value, or the index of the
// first character that does not fit "sign? digits [. digits] [e sign? digits]" (an exponent
// letter without digits is the bad one; end when a run without digits stops).
int32_t ReadDecimal(UStringView text, size_t start, size_t end, double& value) {
  size_t i = start;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) ++i;
  size_t digits = 0;
  while (i < end && text[i] >= u'0' && text[i] <= u'9') ++i, ++digits;
  if (i < end && text[i] == u'.') {
    ++i;
    while (i < end && text[i] >= u'0' && text[i] <= u'9') ++i, ++digits;
  }
  if (digits == 0) return int32_t(i);
  if (i < end && (text[i] == u'e' || text[i] == u'E')) {
    const size_t letter = i++;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) ++i;
    size_t expDigits = 0;
    while (i < end && text[i] >= u'0' && text[i] <= u'9') ++i, ++expDigits;
    if (expDigits == 0) return int32_t(letter);
  }
  if (i < end) return int32_t(i);
  // from_chars takes no "+" and is independent of the locale.
  std::string ascii(text.begin() + start + (text[start] == u'+' ? 1 : 0), text.begin() + end);
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return -1;
}

class SvgPathReader {
 public:
  SvgPathReader(UStringView text, TPath& path, bool chained) : text_(text), path_(path), chained_(chained) {}

  int32_t Run() {
    char16_t cmd = 0;
    bool moveExpected = true;
    while (true) {
      SkipSpace();
      if (pos_ >= text_.size()) return 0;
      const char16_t c = text_[pos_];
      if (IsNumberChar(c)) {
        // A bare number repeats the last command; a move continues as a line.
        if (moveExpected || cmd == 0) return int32_t(pos_) + 1;
        if (cmd == u'M') cmd = u'L';
        if (cmd == u'm') cmd = u'l';
      } else {
        if (!IsCommand(c)) return int32_t(pos_) + 1;
        const char16_t upper = c & ~char16_t(0x20);
        const bool allowed = moveExpected ? upper == u'M'
                             : (upper == u'S' || upper == u'T') ? IsDrawing(cmd)
                                                                 : true;
        ++pos_;
        if (!allowed) return int32_t(pos_) + 1;
        cmd = c;
      }
      if (int32_t fault = Command(cmd)) return fault;
      moveExpected = (cmd | 0x20) == u'z';
    }
  }

 private:
  static bool IsCommand(char16_t c) {
    switch (c | 0x20) {
      case u'm': case u'l': case u'h': case u'v': case u'c': case u's': case u'q': case u't': case u'z':
        return true;
      default:
        return false;
    }
  }
  static bool IsDrawing(char16_t c) {
    switch (c | 0x20) {
      case u'l': case u'h': case u'v': case u'c': case u's': case u'q': case u't':
        return true;
      default:
        return false;
    }
  }

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }

  int32_t Number(double& value) {
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && IsNumberChar(text_[pos_])) ++pos_;
    if (pos_ == start) return int32_t(start) + 1;
    const int32_t bad = ReadDecimal(text_, start, pos_, value);
    if (bad >= 0) return bad + 1;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == u',') ++pos_;
    return 0;
  }

  // Reads a point; relative ones are offsets from ref.
  int32_t Point(bool relative, const TFloatPoint& ref, TFloatPoint& p) {
    double x = 0, y = 0;
    if (int32_t f = Number(x)) return f;
    if (int32_t f = Number(y)) return f;
    p = relative ? TFloatPoint{float(ref.X + x), float(ref.Y + y)} : TFloatPoint{float(x), float(y)};
    return 0;
  }

  void Emit(const TFloatPoint& p, int32_t code) {
    path_.AddPoint(p.X, p.Y, code);
    prev_ = cur_;
    cur_ = p;
  }

  // Reads the points of one command, appending each as it is read; relative points start from
  // the command's start point.
  int32_t Points(bool relative, int32_t count, int32_t firstCode, TFloatPoint start) {
    TFloatPoint ref = start;
    for (int32_t k = 0; k < count; ++k) {
      TFloatPoint p;
      if (int32_t f = Point(relative, ref, p)) return f;
      Emit(p, firstCode - k);
      if (chained_) ref = p;
    }
    return 0;
  }

  int32_t Command(char16_t cmd) {
    const bool rel = cmd >= u'a';
    switch (cmd | 0x20) {
      case u'm': {
        if (int32_t f = Points(rel, 1, 0, cur_)) return f;
        figureStart_ = cur_;
        return 0;
      }
      case u'l':
        return Points(rel, 1, 1, cur_);
      case u'h':
      case u'v': {
        double v = 0;
        if (int32_t f = Number(v)) return f;
        TFloatPoint p = cur_;
        float& axis = (cmd | 0x20) == u'h' ? p.X : p.Y;
        axis = rel ? float(axis + v) : float(v);
        Emit(p, 1);
        return 0;
      }
      case u'c':
        return Points(rel, 3, 3, cur_);
      case u'q':
        return Points(rel, 2, 2, cur_);
      case u's':
      case u't': {
        // The reflected control point is not a reference for the relative points after it.
        const TFloatPoint start = cur_;
        const TFloatPoint reflected{2 * cur_.X - prev_.X, 2 * cur_.Y - prev_.Y};
        const bool cubic = (cmd | 0x20) == u's';
        Emit(reflected, cubic ? 3 : 2);
        return Points(rel, cubic ? 2 : 1, cubic ? 2 : 1, start);
      }
      default:  // z: the rasterizer closes figures itself; the pen goes back to the start
        prev_ = cur_;
        cur_ = figureStart_;
        return 0;
    }
  }

  UStringView text_;
  TPath& path_;
  bool chained_;
  size_t pos_ = 0;
  TFloatPoint cur_{0, 0}, prev_{0, 0}, figureStart_{0, 0};
};

}  // namespace

int32_t ParseSvgPath(UStringView text, TPath& path, bool chained) {
  return SvgPathReader(text, path, chained).Run();
}

void FillRectClipped(TDirectBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     TColor32 color, const TRect& clip) {
  const TRect r{std::max(left, clip.Left), std::max(top, clip.Top), std::min(right, clip.Right),
                std::min(bottom, clip.Bottom)};
  if (r.Left < r.Right && r.Top < r.Bottom) bitmap.FillRect(r, color);
}

void DrawEdgeLines(TDirectBitmap& bitmap, const TRect& rect, TColor32 first, TColor32 second, const TRect& clip) {
  const auto [l, t, r, b] = rect;
  FillRectClipped(bitmap, l, t, l + 1, b - 1, first, clip);
  FillRectClipped(bitmap, l, t, r - 1, t + 1, first, clip);
  FillRectClipped(bitmap, r - 1, t, r, b, second, clip);
  FillRectClipped(bitmap, l, b - 1, r, b, second, clip);
}

}  // namespace qel
