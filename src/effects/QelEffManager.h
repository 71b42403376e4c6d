// The effect catalogue of a show: the transition entries kept in the show description, each
// slide's reference to one of them, the parameters an entry or reference resolves to, the variant
// slides of a custom effect and the background an effect slide is given; and the show's design
// size, which the catalogue reads as the show source does.
//
// Layout in the description: section "Main" holds the object "TheEffect: AnEffect", the
// catalogue; its key "time" is the show's default transition time and each nested object is an
// entry, named after the entry and with its kind ("custom" or a built-in transition's name) as
// its value. Section "Slide<N>" (N from 1) holds its own "TheEffect: AnEffect", a reference whose
// "ref" names an entry and whose keys override the entry's.
//
// The manager works on the description in place: a missing catalogue, slide reference or variant
// slide is created with its defaults. It never saves the description.
//
// Only the UI thread uses a manager and its props; nothing here locks.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteStringLists.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvIni.h"

namespace qel {

// The show's design size, "opt_scr_width" x "opt_scr_height": 1920 x 1080 when a key is absent.
// Each side is 1 to kMaxDesignSide; a pair with a side outside that is refused as a whole and
// reads as 1920 x 1080, so that no reader meets a zero, negative or enormous side.
inline constexpr TPoint kDefaultDesignSize{1920, 1080};
inline constexpr int32_t kMaxDesignSide = 16384;
// The size the keys of the section give; refused is set when they gave one outside the range.
TPoint ReadDesignSize(TIniList* section, bool* refused = nullptr);

class TQELEffectManager;

// One catalogue entry (a definition) or one slide's reference to an entry.
class TEffectProp : public TRefObject {
  QEL_CLASS(TEffectProp, TRefObject)

 public:
  // Holds a reference of its own on the object. The manager is a back link: a prop must not
  // outlive the manager that made it.
  TEffectProp(TIniObject& object, TQELEffectManager& manager);

  // The section "effect_" + the value of variant i's item; with create, a missing section is
  // added as a default effect slide. Nil when the variant has no item.
  virtual TIniList* GetVariantSection(int32_t i, bool create);
  // The section "effect_" + name of the entry (a reference asks the entry it names).
  virtual TIniList* GetEffectSection(UStringView name, bool create);
  // The transition time in ms.
  virtual int32_t GetTime();
  // Replaces this prop's keys and objects by a copy of source's; with copyVariants, a definition
  // also copies the source's variant slides. Nothing for the prop itself or a read-only manager.
  virtual void Assign(TEffectProp& source, bool copyVariants);
  // Writes the entry's background and the screen size into an effect slide section.
  virtual void ApplyBackground(TIniList& section);
  // Gives a definition a new name and kind. A reference renames the entry it names and follows
  // it with its "ref", so that the slide keeps its effect.
  virtual void Rename(UStringView name, UStringView kind);

  // The object's class is "AnEffect".
  bool IsReference();
  // "ref" of a reference, the object's name for a definition.
  UString GetRefName();
  // The kind: "custom" or a built-in transition's name.
  UString GetBaseName();
  // The key as this prop holds it: its own, except that a definition keeps "time" in the
  // catalogue. With create a missing key is added there.
  TIniItem* GetItem(UStringView name, bool create);
  // The parameter as the prop resolves it: a reference's own key, else the entry's, else the
  // catalogue's.
  UString GetValue(UStringView name);
  // 0 none, 1 some, 2 all of the entry's option choices are checked.
  int32_t IsChecked();
  // The transition an entry stands for (its "stdidx"); 3 (no transition) for nil.
  static int32_t GetStdIndex(TEffectProp* prop);

  // The option keys that choose a custom effect's variant slide.
  TCommaList GetFieldNames();
  // The number of variant slides: 0 unless the kind is "custom".
  int32_t CountVariants();
  // The entry's item naming variant i's slide; nil when there is none.
  TIniItem* GetVariantItem(int32_t i);
  // Whether variant i is one the prop's option choices select.
  bool SelectVariant(int32_t i);
  // A free-standing copy of variant i's slide section with the user properties and background
  // applied: what a custom transition plays. Nil when the variant has no item.
  Ref<TIniList> CopySection(int32_t i);
  // Puts the entry's user properties, with the values this prop resolves, into the section's
  // "Container: Root" object.
  void CopyUserProps(TIniList& section);

  TIniObject* Object() const { return Section.get(); }

  // The entry's "key" split at commas: the option keys whose choices make its checked state.
  TCommaList KeyList;
  // 0 not yet known, 1 reference, -1 definition.
  int32_t RefCache = 0;
  TQELEffectManager* Manager;
  Ref<TIniObject> Section;

 protected:
  void Dispose() override;

 private:
  // The catalogue entry a reference's "ref" names; nil for a definition, for a name that no
  // entry has, and for a reference that names itself.
  TEffectProp* NamedEntry();
  // The definition behind the prop: itself, or the end of its chain of references; nil when the
  // chain ends at a missing entry or runs in a circle.
  TEffectProp* Definition();
  // The item GetValue reads; depth cuts circles of references short.
  TIniItem* ResolveItem(UStringView name, int32_t depth);
  UString BaseName(int32_t depth);
  int32_t StdIndex(int32_t depth);
  void ReadKeyList();
};

class TQELEffectManager : public TRefObject {
  QEL_CLASS(TQELEffectManager, TRefObject)

 public:
  // Holds a reference of its own on the description; nil is an assertion failure. A size below 1
  // comes from "opt_scr_width" (1920) and "opt_scr_height" (1080) of "Main". A description
  // without the catalogue gets one with "time" = 2000.
  TQELEffectManager(TIniFile* ini, int32_t width, int32_t height);

  // "opt_slidescount" of "Times".
  virtual int32_t GetSlideCount();
  virtual int32_t GetScreenWidth() { return ScreenWidth; }
  virtual int32_t GetScreenHeight() { return ScreenHeight; }
  virtual UString GetName() { return Name; }
  virtual TIniFile* GetIni() { return Ini.get(); }
  // A new prop over slide i's reference, which is added (to "default") when missing; nil when the
  // slide has no section.
  virtual Ref<TEffectProp> GetSlideEffect(int32_t i);
  virtual Ref<TEffectProp> CreateEffectProp(TIniObject& object);
  // Called after an edit of a definition.
  virtual void Changed() {}
  // Releases every cached prop.
  virtual void Clear();
  // Takes an entry out of the catalogue; false when read-only or when prop is not an entry.
  virtual bool RemoveEffect(TEffectProp* prop);

  // GetSlideEffect, kept; nil outside 0 .. GetSlideCount - 1.
  TEffectProp* GetSlideEffectProp(int32_t i);
  // The entries, then, with IncludeBuiltins, "default", "defowntime" and "quick" where the
  // catalogue has no entry of that name.
  int32_t GetEffectCount();
  TEffectProp* GetEffect(int32_t i);
  // By name, case-insensitive; the built-ins as GetEffectCount counts them.
  TEffectProp* FindEffect(UStringView name);
  // The entry's position in the catalogue, or -1.
  int32_t IndexOfEffect(UStringView name);
  // The catalogue's time for a negative i, else the time of slide i's effect; 0 when missing.
  int32_t GetEffectTime(int32_t i);
  int32_t GetDefaultTime();
  UString GetDefaultTimeText();
  // Some entry, built-ins included, has a checked choice.
  bool AnyChecked();

  // The "TheEffect" object of "Main".
  TIniObject* Catalogue() const { return Catalog.get(); }

  // Props of the catalogue's entries by position, and of the slides by index; unset until asked.
  std::vector<Ref<TEffectProp>> EffectProps;
  std::vector<Ref<TEffectProp>> SlideProps;
  int32_t ScreenWidth = 0;
  int32_t ScreenHeight = 0;
  UString Name;
  bool ReadOnly = false;
  bool IncludeBuiltins = true;

 protected:
  void Dispose() override;

 private:
  // The built-ins not in the catalogue, in their order.
  std::vector<TEffectProp*> MissingBuiltins();
  TEffectProp* Builtin(int32_t index);

  Ref<TIniFile> Ini;
  Ref<TIniObject> Catalog;
  Ref<TEffectProp> Builtins[3];
};

// Makes section a default effect slide: cover and scale modes on and the pictures of effect
// buffers 2 and 1, each with a new GUID; buffer 1's end key point is placed at 0,200.
void InitEffectSlide(TIniList& section);

}  // namespace qel
