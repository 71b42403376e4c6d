// Generated masks and normal maps that view ports use instead of picture files: soft-edged
// rounded rectangles and ellipses (white inside, black outside) and the lens, waves and ripples
// normal maps, named "PresetedMask:" followed by their parameters so that the image cache shares
// equal requests.
//
// A generator is used by one request at a time; the slide host serialises its requests.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "imaging/kvImage.h"
#include "slides/GeneratorSupport.h"

namespace qel {

enum TMaskKind : uint8_t { mk_RoundRect = 0, mk_Ellipse = 1, mk_Lens = 2, mk_Waves = 3, mk_Ripples = 4 };

struct TMaskParams {
  uint8_t Kind = mk_RoundRect;
  // Rounded rectangle: soft edge in percent of the corner radius; ellipse: in percent of half
  // the smaller side; lens: its height.
  float Feather = 0;
  // Rounded rectangle: corner radius in percent of half the smaller side; waves: waves across
  // the picture; ripples: rings across the radius.
  float Size = 0;
  // Waves and ripples: percent of a full cycle (25 is added before use).
  float Phase = 0;
  bool ZeroMean = false;
  float Tilt = 0;  // waves: direction of the normals in degrees
  int32_t Width = 0, Height = 0;
  int32_t Direction = 0;  // waves: 0 along x, 1 along y, 2 and 3 the same reversed
};

constexpr UStringView kPresetMaskPrefix = u"PresetedMask:";

// The canonical name: the prefix and nine ":"-separated fields.
void MaskParamsToText(const TMaskParams& params, UString& text);
// Never fails: unreadable fields take their defaults (sizes 512, kind 0, numbers 0).
void ParseMaskName(UStringView name, TMaskParams& params);

// Rows not done when stopped stay as the new bitmap left them.
using TMaskProgress = TGeneratorProgress;

class TMaskGenerator : public TRefObject {
  QEL_CLASS(TMaskGenerator, TRefObject)
 public:
  explicit TMaskGenerator(TMaskProgress progress = {}) : Progress(progress) {}

  // A 24-bit picture named with the canonical name, also when stopped. A kind outside 0..4 is an
  // assertion failure; a size the slide host would not generate answers nil before anything is
  // allocated.
  Ref<TImage> Generate(const TMaskParams& params);

  TMaskProgress Progress;
};

// Fills the slide host's "PresetedMask:" slot.
void MaskGeneratorInit();
void MaskGeneratorDone();

}  // namespace qel
