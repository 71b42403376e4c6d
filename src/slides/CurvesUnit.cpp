/*
 * Packs the built-in contour presets into their stored bytes and reads them back into a curve's
 * points and 256-entry lookup table. LoadPreset runs one TPresetReader over the bytes, first
 * through ReadName and then through ReadCurve, which continues where the name ended. ReadCurve
 * hands good points to BuildTable and falls back to Reset for bad ones. Code that changes the
 * points itself has to call BuildTable before Value shows the change.
 */
#include "slides/CurvesUnit.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qel {

namespace {

struct TPresetSource {
  const char* Name;
  std::initializer_list<std::pair<uint16_t, uint16_t>> Points;
};

const TPresetSource kPresets[kContourPresetCount] = {
    {"Linear", {{0, 0}, {255, 255}}},
    {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
    {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
    {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
    {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
    {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
    {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
    {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
    {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
    {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
};

// "Cone" becomes 22 bytes: 4 for the length, 4 letters, 2 for the count of 3, and 12 for three x,
// y pairs.
std::vector<uint8_t> EncodePreset(const TPresetSource& p) {
  std::vector<uint8_t> out;
  const uint32_t n = uint32_t(std::char_traits<char>::length(p.Name));
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(n >> (8 * i)));
  out.insert(out.end(), p.Name, p.Name + n);
  auto word = [&out](uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  };
  word(uint16_t(p.Points.size()));
  for (auto [x, y] : p.Points) word(x), word(y);
  return out;
}

}  // namespace

std::span<const uint8_t> ContourPresetBytes(int32_t index) {
  // Encoded once, on the first call; the static array keeps the returned spans valid between
  // calls.
  static const std::array<std::vector<uint8_t>, kContourPresetCount> bytes = [] {
    std::array<std::vector<uint8_t>, kContourPresetCount> all;
    for (int32_t i = 0; i < kContourPresetCount; i++) all[size_t(i)] = EncodePreset(kPresets[i]);
    return all;
  }();
  if (index < 0 || index >= kContourPresetCount) return {};
  return bytes[size_t(index)];
}

bool TPresetReader::ReadInt32(int32_t& value) {
  // Pos never passes the end, so this subtraction cannot wrap; a failed read moves nothing.
  if (Bytes.size() - Pos < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= uint32_t(Bytes[Pos + size_t(i)]) << (8 * i);
  value = int32_t(v);
  Pos += 4;
  return true;
}

bool TPresetReader::ReadWordBE(uint16_t& value) {
  if (Bytes.size() - Pos < 2) return false;
  value = uint16_t(Bytes[Pos] << 8 | Bytes[Pos + 1]);
  Pos += 2;
  return true;
}

bool TPresetReader::ReadBytes(std::string& out, size_t count) {
  if (Bytes.size() - Pos < count) return false;
  out.assign(reinterpret_cast<const char*>(Bytes.data() + Pos), count);
  Pos += count;
  return true;
}

void TCurvesData::Reset() {
  X0 = Y0 = 0;
  XLast = YLast = 255;
  for (int32_t i = 0; i < 256; i++) Table[size_t(i)] = uint8_t(i);
  Points.clear();
}

void TCurvesData::LoadPreset(int32_t index) {
  Index = index;
  if (index < 0 || index >= kContourPresetCount) {
    Index = -1;
    Name.clear();
    return;
  }
  TPresetReader reader(ContourPresetBytes(index));
  ReadName(reader);
  ReadCurve(reader);
}

void TCurvesData::ReadName(TPresetReader& stream) {
  int32_t n = 0;
  if (!stream.ReadInt32(n) || n < 0 || n > 999999 || !stream.ReadBytes(Name, size_t(n))) Name.clear();
}

void TCurvesData::ReadCurve(TPresetReader& stream) {
  auto point = [&stream](int32_t& x, int32_t& y) {
    uint16_t px = 0, py = 0;
    if (!stream.ReadWordBE(px) || !stream.ReadWordBE(py) || px > 255 || py > 255) return false;
    x = px, y = py;
    return true;
  };
  uint16_t count = 0;
  bool valid = stream.ReadWordBE(count) && count >= 2 && count < 256;
  Points.clear();
  valid = valid && point(X0, Y0);
  for (int32_t i = 0; valid && i < count - 2; i++) {
    TPoint p{};
    valid = point(p.X, p.Y);
    if (valid) Points.push_back(p);
  }
  valid = valid && point(XLast, YLast);
  // X0, Y0 and Points may already hold half of a bad curve, which Reset clears.
  if (valid)
    BuildTable();
  else
    Reset();
}

void TCurvesData::BuildTable() {
  std::vector<TPoint> list{{X0, Y0}};
  // An inner point at the same x as the one before it is dropped: the earlier one wins.
  for (const TPoint& p : Points)
    if (p.X != list.back().X) list.push_back(p);
  list.push_back({XLast, YLast});
  const size_t n = list.size();
  // Catmull-Rom through the neighbours of each segment, stepped by forward differences.
  constexpr double h = 0.001;
  for (size_t k = 0; k + 1 < n; k++) {
    // The end points stand in for their missing neighbours. For "Linear" p0 = p1 = (0, 0) and p2 =
    // p3 = (255, 255), so x and y run through the same values and the table is the identity.
    const TPoint& p0 = list[k == 0 ? 0 : k - 1];
    const TPoint& p1 = list[k];
    const TPoint& p2 = list[k + 1];
    const TPoint& p3 = list[k + 2 < n ? k + 2 : k + 1];
    auto coefficients = [](double v0, double v1, double v2, double v3, double c[4]) {
      c[0] = 0.5 * (-v0 + 3 * v1 - 3 * v2 + v3);
      c[1] = 0.5 * (2 * v0 - 5 * v1 + 4 * v2 - v3);
      c[2] = 0.5 * (-v0 + v2);
      c[3] = 0.5 * (2 * v1);
    };
    double cx[4], cy[4];
    coefficients(p0.X, p1.X, p2.X, p3.X, cx);
    coefficients(p0.Y, p1.Y, p2.Y, p3.Y, cy);
    // Value, first, second and third differences of each coordinate.
    double x[4] = {cx[3], cx[0] * h * h * h + cx[1] * h * h + cx[2] * h, 6 * cx[0] * h * h * h + 2 * cx[1] * h * h,
                   6 * cx[0] * h * h * h};
    double y[4] = {cy[3], cy[0] * h * h * h + cy[1] * h * h + cy[2] * h, 6 * cy[0] * h * h * h + 2 * cy[1] * h * h,
                   6 * cy[0] * h * h * h};
    for (int32_t i = 0; i <= 1000; i++) {
      // Steps that round to the same x overwrite each other; the last one stays.
      const int32_t tx = int32_t(std::clamp(std::nearbyint(x[0]), 0.0, 255.0));
      Table[size_t(tx)] = uint8_t(std::clamp(std::nearbyint(y[0]), 0.0, 255.0));
      for (double* d : {x, y}) {
        // Value first, third difference last: each addition needs the next difference as it was
        // before this step.
        d[0] += d[1];
        d[1] += d[2];
        d[2] += d[3];
      }
    }
  }
  // Outside the end points the curve is level: in "Cove - Deep" entry 0 gets 63 and entries 192 to
  // 255 get 255.
  for (int32_t i = 0; i < X0; i++) Table[size_t(i)] = uint8_t(Y0);
  for (int32_t i = XLast; i < 256; i++) Table[size_t(i)] = uint8_t(YLast);
  // Puts the exact levels back at the control points, where a neighbouring step may have rounded
  // onto the same x.
  for (const TPoint& p : list) Table[size_t(p.X)] = uint8_t(p.Y);
}

}  // namespace qel
