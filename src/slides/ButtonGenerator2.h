// Button faces from a skin: for each of the three states (normal, hover, click) a picture cut into
// nine parts, stretched to the width a button asks for and shifted in hue, saturation and
// lightness. A skin is a preset ("btn.ini" beside its pictures in the buttons folder) or a wizard
// description (JSON, painted by the button wizard generator and turned into the same form).
// Faces are named "Button: " state ":" width ":" hue ":" saturation ":" lightness ":" skin name,
// so that equal requests share one cached picture.
//
// Thread rules: the loader and the user-interface threads both ask for faces. One process-wide
// lock serialises the shared picture cache, the rendering of a face, the producers' skins and
// faces and the hosts' producer lists. Nothing calls the file accessor while holding it except
// the rendering of a face, which the accessor itself has entered (its generator lock comes first).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvImage.h"
#include "package/kvFileAccessor.h"
#include "slides/GeneratorSupport.h"

namespace qel {

// Part indexes of a state's nine keys, in the order of the description.
enum TButtonPart : int32_t {
  bp_LeftTop = 0, bp_Top, bp_RightTop, bp_Right, bp_RightBottom, bp_Bottom, bp_LeftBottom, bp_Left, bp_Center,
  bp_Count
};
extern const UStringView ButtonPartKeys[bp_Count];
extern const UStringView ButtonStateSections[3];

// A picture name and a rectangle in it (right and bottom exclusive).
struct TBtnIniString {
  UString Name;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};
using TButtonParts = std::array<TBtnIniString, bp_Count>;

constexpr UStringView kButtonImagePrefix = u"Button: ";
constexpr UStringView kCustomButtonPrefix = u"CustomBtn:";

struct TButtonImageName {
  int32_t State = 0, Width = 0, Hue = 0, Saturation = 0, Lightness = 0;
  UString Skin;
};
UString BuildButtonImageName(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness,
                             UStringView skin);
// Malformed numbers read as 0; the skin name runs to the end and may hold colons.
void ParseButtonImageName(UStringView name, TButtonImageName& out);
// "CustomBtn:" state ":" JSON text.
void ParseCustomButtonName(UStringView name, int32_t& state, UString& json);

// What a button reads of its skin, copied under the lock.
struct TButtonSkinInfo {
  TFColor TextColor{0, 0, 0};
  float BtnOffset = 0, BtnMinWidth = 0;
  uint8_t Filtering = 2;
  int32_t SkinWidth = 0, SkinHeight = 0;
  bool Loaded = false;
};

using TButtonLoadImage = std::function<Ref<TImage>(const UString& name)>;

class TButtonProducer : public TRefObject {
  QEL_CLASS(TButtonProducer, TRefObject)

 public:
  // Text with a byte-order mark read as such; false when the stream cannot be read.
  bool LoadFromStream(TStream& stream, const UString& name);
  // A wizard skin: its three painted faces come through the accessor under "CustomBtn:" names.
  void LoadCustom(UStringView json, TFileAccessor* accessor);
  // A nil document is an assertion failure.
  void LoadDescription(TIniList* ini);
  // The face of the state at the width; a missing or wrongly sized skin picture gives a
  // yellow-on-blue placeholder naming it. Nil for a width the slide host would not generate.
  Ref<TImage> RenderFace(int32_t state, bool custom, int32_t width, int32_t hue, int32_t saturation,
                         int32_t lightness);
  TButtonSkinInfo Info();
  bool IsCustom() const { return UStringView(Name).starts_with(kCustomButtonPrefix); }

  std::array<TButtonParts, 3> Parts;  // normal, hover, click
  TFColor TextColor{0, 0, 0};
  float BtnOffset = 0;
  float BtnMinWidth = 0;
  uint8_t Filtering = 2;  // 0 Nearest, 1 Bilinear, 2 Default
  int32_t SkinWidth = 0, SkinHeight = 0;
  UString Name;
  bool Loaded = false;
  // The painted wizard faces; nil for preset skins.
  std::array<Ref<TImage>, 3> Faces;
  TButtonLoadImage LoadImage;
  TGeneratorProgress Progress;

 private:
  Ref<TImage> RenderLocked(int32_t state, bool custom, int32_t width, int32_t hue, int32_t saturation,
                           int32_t lightness);
};

// The producers of one show, by skin name.
class TButtonProducerHost : public TRefObject {
  QEL_CLASS(TButtonProducerHost, TRefObject)

 public:
  // The producer with exactly that name (the newest first), else a new, unloaded one with the
  // host's two methods. Borrowed: the host keeps it.
  TButtonProducer* GetProducer(UStringView name);
  int32_t Count();

  TButtonLoadImage LoadImage;
  TGeneratorProgress Progress;

 private:
  std::vector<Ref<TButtonProducer>> Producers;
};

// The process-wide cache of skin pictures: a picture loaded once (or found missing) is kept for
// the whole run.
bool ButtonPictureCacheExists();

// Makes the cache and fills the slide host's "CustomBtn:" and "Button: " slots.
void ButtonGeneratorInit();
void ButtonGeneratorDone();

}  // namespace qel
