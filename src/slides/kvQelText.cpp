#include "slides/kvQelText.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvByteString.h"
#include "foundation/kvIni.h"
#include "slides/kvQelObjectProps.h"
#include "text/kvTextParams.h"

namespace qel {

void ReadTextLines(UStringView raw, bool buttonCaption, TStringList* lines) {
  lines->Clear();
  UString text;
  if (!UnescapeIniValue(text, TByteString::FromUnicode(raw))) text = UString(raw);
  SplitTextLines(text, lines);
  while (buttonCaption && lines->GetCount() > 1) lines->Delete(lines->GetCount() - 1);
  for (int32_t i = 0; i < lines->GetCount(); ++i)
    if (!lines->GetString(i).empty()) return;
  lines->Add(u" ");
}

float TextRasterFactor(double largestScale, double pixelHeight, double width, double height) {
  double f = height > 0 ? largestScale * pixelHeight / 100 / height : 0;
  if (!(f > 0) || !std::isfinite(f)) f = 1;
  while (f * height > kMaxTextPictureSide || f * width > kMaxTextPictureSide ||
         f * f * width * height > kMaxTextPicturePixels)
    f *= 0.5;
  return static_cast<float>(f);
}

namespace {
constexpr int32_t kScaleGroup = 2;
}  // namespace

float LargestKeyFrameScale(const TQelObjectProps& props) {
  const TKeyFrameTables& tables = KeyFrameTables();
  float largest = 0;
  for (const auto& key : props.KeyFrames) {
    if (!key->HasGroup(kScaleGroup)) continue;
    for (int32_t row = tables.GroupFirst[kScaleGroup]; row < tables.GroupEnd[kScaleGroup]; ++row)
      largest = std::max(largest, std::fabs(key->Value(row)));
  }
  return largest;
}

void ScaleKeyFrameScales(TQelObjectProps& props, double k) {
  const TKeyFrameTables& tables = KeyFrameTables();
  for (const auto& key : props.KeyFrames) {
    if (!key->HasGroup(kScaleGroup)) continue;
    for (int32_t row = tables.GroupFirst[kScaleGroup]; row < tables.GroupEnd[kScaleGroup]; ++row)
      key->SetValue(row, key->Value(row) * k);
  }
}

bool TTextColors::Set(int32_t i, uint32_t color) {
  if (Colors[i] == color) return false;
  const bool wasUniform = Uniform();
  Colors[i] = color;
  return wasUniform || Uniform();
}

}  // namespace qel
