// The style sheet: colours, frame widths, corner radii, sizes and vector icons of every styled
// control in a light and a dark scheme, read from "styles.txt" beside the program or from the
// sheet built in. One store per scheme, made on first use and kept until the program ends; it
// resolves colour values, keeps one item per control class and one state per state object and
// DPI scale, and a state makes the box images of its look. UI thread only; no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/kvControlStylesUtils.h"
#include "foundation/kvMaps.h"
#include "app/kvVectorIcons.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"
#include "foundation/kvIni.h"
#include "foundation/kvLists.h"
#include "foundation/kvStream.h"
#include "imaging/kvFontParams.h"

namespace qel {

class TStylesStore;
class TStyleState;

// The style of one control class.
class TStyleItem : public TRefObject {
  QEL_CLASS(TStyleItem, TRefObject)
  TStyleItem(TStylesStore* store, const TByteString& name, TIniList* section)
      : Name(name), Store(store), Section(section) {}

  TStyleState* GetState(UStringView name, float scale);
  // Made on first use; nil for a nil item.
  static TList* GetCustomStyles(TStyleItem* item);

  TByteString Name;
  TStylesStore* Store;  // not counted
  Ref<TStyleItem> Next;
  TIniList* Section;
  // Objects controls attach to the class (button styles, themes); released with the item.
  Ref<TList> CustomStyles;

 protected:
  void Dispose() override;
};

// Box types of the "typ" key.
struct TTypPair {
  const char16_t* Name;
  uint8_t Value;
};
inline constexpr TTypPair kStateTypes[] = {{u"box", 0}, {u"9patch", 1}};

// One state object of the sheet at one scale.
class TStyleState : public TRefObject {
  QEL_CLASS(TStyleState, TRefObject)
  TStyleState(TStylesStore* store, float scale, TIniObject* node) : Store(store), Scale(scale), Node(node) {}

  // The box image of the state at that size; nil for a state that draws no box.
  Ref<TStageView> GetView(int32_t width, int32_t height);
  // Replaces the view held in the variable by this state's view at the size (a nil state
  // releases it); true when the variable changed.
  static bool UpdateView(TStyleState* state, Ref<TStageView>& view, int32_t width, int32_t height);

  TStylesStore* Store;  // not counted
  float Scale;          // 0: asked without a scale; the generator waits for a scale
  TIniObject* Node;
  TColor32 Color = 0;  // frame colour
  TColor32 Fone = 0;   // fill colour
  TFontParams Font{};
  uint8_t Typ = 0;
  Ref<TBoxGenerator> Generator;

 private:
  friend class TStylesStore;
  void Read();
  void BuildGenerator();
};

class TStylesStore : public TRefObject {
  QEL_CLASS(TStylesStore, TRefObject)
  // Reads the sheet from the stream; schemeSection names the scheme's colour section.
  TStylesStore(TStream& stream, UStringView schemeSection);

  // Per channel between MinColor (0) and MaxColor (1), extrapolating, clamped to 0..255.
  TColor32 BlendColor(float t) const;
  // "#RRGGBB[,alpha]", a decimal blend between min and max, or a name of the scheme section.
  TColor32 ParseColorValue(const TByteString& text, TColor32 def) const;
  // A key of the scheme section by that name, else the name itself, as a colour value; no name
  // gives the default.
  TColor32 ReadSchemeColor(std::optional<UStringView> name, TColor32 def) const;
  TIniList* FindItemSection(const TByteString& itemName);
  TStyleItem* GetItem(const TByteString& name);
  TStyleState* GetItemState(const TByteString& itemName, UStringView stateName, float scale);
  // Never nil: falls back to [default] and then to its "def".
  TStyleState* GetState(TIniList* section, UStringView name, float scale);
  // The icon object of [icons] rendered; nil when there is none or it draws nothing.
  Ref<TImage> GetIcon(UStringView name, int32_t width, int32_t height, TColor32 defaultColor, int32_t angle);
  // The object a state lookup lands on (nil for none), without making a state.
  TIniObject* FindStateNode(TIniList* section, UStringView name);

  Ref<TIniFile> Ini;
  TObjMap Items;
  Ref<TStyleItem> FirstItem;
  TIniList* SchemeSection = nullptr;
  TIniList* DefaultSection = nullptr;
  TIniObject* DefaultState = nullptr;
  // A state's index here is what the "%idx" cache keys of its node hold.
  std::vector<Ref<TStyleState>> States;
  TColor32 MinColor = 0xFFFFFFFFu;
  TColor32 MaxColor = 0xFF000000u;
  TColor32 DefColor = 0;
  TColor32 DefFone = 0;
  TFontParams Font{};
  Ref<TVectorIcon> Icon;
  bool IsDark = false;

 protected:
  void Dispose() override;

 private:
  TColor32 ParseColorValueAt(const TByteString& text, TColor32 def, int32_t depth) const;
  TIniObject* LookupIn(TIniList* section, UStringView name);
  void ReportBoxTypes();
};

// The store of scheme 0 (light) or 1 (dark), loaded on first use. When loading fails the first
// request is the assertion '"styles.txt" not found!' and later ones answer nil.
TStylesStore* GetStylesStore(uint8_t scheme);
Ref<TStylesStore> LoadStylesStore(uint8_t scheme);

// Consulted first when an item looks for its section; nil lets the usual lookup run.
using TItemSectionHook = TIniList* (*)(TStylesStore* store, const TByteString& itemName);
extern TItemSectionHook ItemSectionHook;
// In a store that is not dark, "btn" and "spdbtn" (exactly so) take [light_btn] and
// [light_spdbtn] when the sheet has them.
TIniList* LightButtonSections(TStylesStore* store, const TByteString& itemName);

// The sheet the program carries, used when there is no "styles.txt".
extern const char kBuiltInStyleSheet[];

void ControlStylesInit();
void ControlStylesDone();

}  // namespace qel
