// Contour curves of drop shadows: a tone curve through a few points, interpolated as a
// Catmull-Rom spline into a 256-entry table, loaded from one of ten built-in presets.
//
// A curve object is used by one caller at a time; the presets are constants.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel {

// The ten presets, "Linear" to "Tooth", in their stored byte form: int32 little-endian name
// length, the name, then big-endian u16 values: point count, first point, inner points, last.
constexpr int32_t kContourPresetCount = 10;
std::span<const uint8_t> ContourPresetBytes(int32_t index);

// Reads the stored form; running past its end reads as malformed.
class TPresetReader {
 public:
  explicit TPresetReader(std::span<const uint8_t> bytes) : Bytes(bytes) {}
  bool ReadInt32(int32_t& value);
  bool ReadWordBE(uint16_t& value);
  bool ReadBytes(std::string& out, size_t count);

 private:
  std::span<const uint8_t> Bytes;
  size_t Pos = 0;
};

class TCurvesData {
 public:
  struct TPoint {
    int32_t X, Y;
  };

  TCurvesData() { Reset(); }

  // The name stays; the identity curve from (0, 0) to (255, 255).
  void Reset();
  // 0..9 reads that preset; any other index sets Index -1, empties Name and keeps the table.
  void LoadPreset(int32_t index);
  // An invalid length reads as an empty name.
  void ReadName(TPresetReader& stream);
  // A malformed curve resets to the identity.
  void ReadCurve(TPresetReader& stream);
  void BuildTable();
  uint8_t Value(uint8_t level) const { return Table[level]; }

  std::string Name;
  int32_t Index = 0;
  std::array<uint8_t, 256> Table{};
  int32_t X0 = 0, Y0 = 0, XLast = 255, YLast = 255;
  std::vector<TPoint> Points;
};

}  // namespace qel
