// Floating-point geometry: points in single precision.
#pragma once

namespace qel {

// A 2D point; also a size (X = width, Y = height).
struct TFloatPoint {
  float X = 0.0f;
  float Y = 0.0f;
  bool operator==(const TFloatPoint&) const = default;
};

inline TFloatPoint FloatPoint(float x, float y) { return {x, y}; }

}  // namespace qel
