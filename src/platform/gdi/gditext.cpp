#include "platform/gdi/gditext.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "platform/os/utf8.h"
#include "platform/gdi/gdiobjects.h"
#include "platform/os/leakcheck.h"

namespace plat {

void HbFontRelease::operator()(hb_font_t* font) const { hb_font_destroy(font); }

FontObject::~FontObject() { Release(); }

void FontObject::Release() {
  Shaping.reset();
  if (Users) Users->fetch_sub(1, std::memory_order_release);
  Users.reset();
}

// The widths of glyphs by key, in one array probed in turn from the key's hash: a look-up reads one
// line of memory where a map of nodes would chase two pointers to places a new size has not seen.
// A key is never 0 (it holds the pixel size, at least 1), which marks a free slot. The table stays at
// most half full and is emptied when it would hold more than max entries.
class TAbcTable {
 public:
  explicit TAbcTable(size_t max) : max_(max) {}
  const Abc* Find(uint64_t key) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Home(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i].Key == key) return &slots_[i].Value;
      if (slots_[i].Key == 0) return nullptr;
    }
  }
  void Insert(uint64_t key, const Abc& value) {
    if (count_ >= max_) Clear();
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Slot& s = Place(key);
    if (s.Key == 0) ++count_;
    s = {key, value};
  }
  size_t Size() const { return count_; }
  void Clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  struct Slot {
    uint64_t Key = 0;
    Abc Value{};
  };
  static size_t Home(uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32); }
  Slot& Place(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    size_t i = Home(key) & mask;
    while (slots_[i].Key != 0 && slots_[i].Key != key) i = (i + 1) & mask;
    return slots_[i];
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    for (const Slot& s : old)
      if (s.Key != 0) Place(s.Key) = s;
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t max_;
};

// ABC widths a face keeps, at most: enough for every glyph of a show's sizes and styles.
constexpr size_t kMaxAbcCache = 1 << 16;

// What one face file holds that layout reads, taken from its own tables once.
struct FaceData {
  std::string Path;
  int Index = 0;
  std::u16string Family;
  hb_face_t* Hb = nullptr;
  FT_Face Ft = nullptr;
  int Upem = 1000;
  int WinAscent = 0, WinDescent = 0;
  int UnderlinePosition = 0, UnderlineThickness = 0;
  int StrikeoutPosition = 0, StrikeoutSize = 0;
  uint16_t DefaultChar = 0;
  bool DefaultCharMapped = false;  // the face's character map holds DefaultChar, whatever the size
  bool VariablePitch = true;
  bool Outlines = false;  // FreeType scales the face
  // The fields above are written once, before the face is published, and only read afterwards.

  // Guards the caches below; held for a look-up or an insert, never around FreeType or shaping.
  std::mutex DataLock;
  bool RangesRead = false;
  std::vector<UnicodeRange> Ranges;
  // The shaping fonts of the pixel sizes made last, each unchanged while a font uses it, and when
  // each was asked for last. A show may ask for any number of sizes over its life: a new size
  // takes a free place, or the place of the size asked for longest ago. The fonts made keep their
  // own reference, so one forgotten here lives on while any of them uses it. A place stays where
  // it is for as long as its size is kept: a new size moves no other.
  struct SizedShaping {
    int Ppem = 0;  // 0: a free place
    HbFont Font;
    ShapingUsers Users;
    uint64_t Asked = 0;
  };
  // How many pixel sizes a face keeps shaping fonts for, beyond the fonts in use: a few sizes in
  // turn (a slide's title, body and captions) are made once.
  static constexpr size_t kMaxSizedFonts = 16;
  std::array<SizedShaping, kMaxSizedFonts> Sized;
  uint64_t AskedClock = 0;
  // A shaping font forgotten here that no font used any more, kept to be scaled to the next new
  // size rather than destroyed and made again: a new size costs HarfBuzz a font made and one
  // destroyed, where scaling one costs next to nothing and shapes alike.
  SizedShaping Spare;
  // ABC widths by pixel size, synthetic style and glyph; emptied when it grows past kMaxAbcCache.
  TAbcTable AbcCache{kMaxAbcCache};
  // The shaping plans of the direction, script and language runs were shaped in, one reference each,
  // kept with the face for the process. HarfBuzz keeps them too, but finds one only after building
  // its key, reading the face's layout tables for variations each time, twice a run shaped; a plan
  // serves any size, so a run at a new size finds it here as one at a size in use does. Added under
  // the data lock and never changed or removed: an entry below the count, read with acquire, is
  // whole, so a run finds its plan without the lock and shapes with the face's own reference.
  struct KeptPlan {
    hb_segment_properties_t Props;
    hb_shape_plan_t* Plan;
  };
  static constexpr size_t kMaxPlans = 32;
  std::array<KeptPlan, kMaxPlans> Plans{};
  std::atomic<size_t> PlanCount{0};

  // FreeType's face keeps its size, transform and glyph slot between calls: it is held for as long
  // as one loads or renders glyphs, and only then. Measuring and shaping go through HarfBuzz and
  // never wait on it.
  std::mutex FtLock;
};

namespace {

// Guards the registry (the faces loaded and the names resolved), fontconfig's configuration and
// FreeType's library, which opens faces one at a time. Nothing else is taken while it is held.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<void (*)()> g_renderProbe{nullptr};
// Counts the times the resolved names were forgotten (a font file added), from 1 so that a
// remembered answer of generation 0 is never current.
std::atomic<uint64_t> g_namesGeneration{1};

std::atomic<int> g_screenDpi{96};
// The family an unknown face name is drawn in.
constexpr const char* kDefaultFamily = "Liberation Sans";
// FreeType's own slant for synthetic oblique faces.
constexpr FT_Fixed kObliqueShear = 0x0366A;

struct Registry {
  FT_Library Ft = nullptr;
  std::map<std::pair<std::string, int>, FaceData*> Faces;
  struct Resolved {
    FaceData* Face = nullptr;
    bool Found = false, SyntheticBold = false, SyntheticItalic = false;
  };
  std::unordered_map<std::u16string, Resolved> Names;  // by the asked name and style
};

// fontconfig reads its configuration once for the process and keeps it; its parser loses a few
// blocks on the way, the same in every run and none of them ours. The leak check passes over that
// one load and nothing else of the library's: a pattern or font set we forget is still reported.
void EnsureFontConfig() {
  static const bool loaded = [] {
    LibraryLoadUnchecked unchecked;
    return FcInit() == FcTrue;
  }();
  (void)loaded;
}

Registry& Reg() {
  static Registry* r = new Registry;  // kept to the end of the process: faces outlive every font
  return *r;
}

FT_Library FreeType() {
  Registry& r = Reg();
  if (!r.Ft && FT_Init_FreeType(&r.Ft) != 0) r.Ft = nullptr;
  return r.Ft;
}

// Names and paths cross to fontconfig and FreeType in UTF-8 through the process's one codec: one
// strict decoder for the process, invalid bytes becoming U+FFFD rather than broken surrogates.
std::string ToUtf8(const char16_t* s, size_t n) { return plat::Utf16ToUtf8(std::u16string_view(s, n)); }

std::u16string FromUtf8(const std::string& s) { return plat::Utf8ToUtf16(s); }

// fontconfig compares family names without regard to case and blanks.
std::string FamilyKey(const std::string& s) {
  std::string k;
  for (char c : s)
    if (c != ' ') k += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  return k;
}

int ReadU16(const char* p) { return (uint8_t(p[0]) << 8) | uint8_t(p[1]); }
int ReadS16(const char* p) { return int16_t(uint16_t(ReadU16(p))); }

FaceData* LoadFace(const std::string& path, int index) {
  Registry& r = Reg();
  auto key = std::make_pair(path, index);
  if (auto it = r.Faces.find(key); it != r.Faces.end()) return it->second;
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) return nullptr;
  auto* f = new FaceData;
  f->Path = path;
  f->Index = index;
  f->Hb = hb_face_create(blob, unsigned(index));
  hb_blob_destroy(blob);
  f->Upem = int(hb_face_get_upem(f->Hb));
  if (f->Upem <= 0) f->Upem = 1000;
  hb_blob_t* os2 = hb_face_reference_table(f->Hb, HB_TAG('O', 'S', '/', '2'));
  unsigned len = 0;
  const char* d = hb_blob_get_data(os2, &len);
  if (len >= 78) {
    f->StrikeoutSize = ReadS16(d + 26);
    f->StrikeoutPosition = ReadS16(d + 28);
    f->WinAscent = ReadU16(d + 74);
    f->WinDescent = ReadU16(d + 76);
    if (len >= 92 && ReadU16(d) >= 2) f->DefaultChar = uint16_t(ReadU16(d + 88));
  } else {
    hb_position_t a = 0, dsc = 0;
    hb_font_t* font = hb_font_create(f->Hb);
    hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &a);
    hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &dsc);
    hb_font_destroy(font);
    f->WinAscent = a, f->WinDescent = -dsc;
    f->StrikeoutSize = f->Upem / 20, f->StrikeoutPosition = f->Upem / 4;
  }
  hb_blob_destroy(os2);
  {
    // Read once here rather than by every font made of the face: a new size would ask again.
    hb_font_t* font = hb_font_create(f->Hb);
    hb_codepoint_t mapped = 0;
    f->DefaultCharMapped = hb_font_get_nominal_glyph(font, f->DefaultChar, &mapped) && mapped != 0;
    hb_font_destroy(font);
  }
  hb_blob_t* post = hb_face_reference_table(f->Hb, HB_TAG('p', 'o', 's', 't'));
  d = hb_blob_get_data(post, &len);
  if (len >= 16) {
    f->UnderlinePosition = ReadS16(d + 8);
    f->UnderlineThickness = ReadS16(d + 10);
    f->VariablePitch = (ReadU16(d + 12) | ReadU16(d + 14)) == 0;
  } else {
    f->UnderlinePosition = -f->Upem / 10, f->UnderlineThickness = f->Upem / 20;
  }
  hb_blob_destroy(post);
  // FreeType opens the face here, under the registry lock, so that opening never races another
  // open on the shared library and a render never waits for one.
  if (FT_Library lib = FreeType(); !lib || FT_New_Face(lib, f->Path.c_str(), f->Index, &f->Ft) != 0) f->Ft = nullptr;
  f->Outlines = f->Ft && FT_IS_SCALABLE(f->Ft);
  r.Faces[key] = f;
  return f;
}

Registry::Resolved Match(const std::string& family, bool bold, bool italic) {
  Registry::Resolved out;
  EnsureFontConfig();
  FcPattern* p = FcPatternCreate();
  if (!p) return out;
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  // The asked name and the aliases configured to stand for it are bound strongly; the families
  // fontconfig adds as guesses (the generic families and their members) are bound weakly.
  std::vector<std::string> asked;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(p, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i)
    if (binding != FcValueBindingWeak && value.type == FcTypeString)
      asked.push_back(FamilyKey(reinterpret_cast<const char*>(value.u.s)));
  FcChar8* s = nullptr;
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  FcPatternDestroy(p);
  if (!m) return out;
  FcChar8* file = nullptr;
  int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(m, FC_SLANT, 0, &slant);
    out.Face = LoadFace(reinterpret_cast<const char*>(file), index);
    for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &s) == FcResultMatch; ++i) {
      const std::string name(reinterpret_cast<const char*>(s));
      if (i == 0 && out.Face && out.Face->Family.empty()) out.Face->Family = FromUtf8(name);
      if (std::find(asked.begin(), asked.end(), FamilyKey(name)) != asked.end()) out.Found = true;
    }
    out.SyntheticBold = bold && weight < FC_WEIGHT_DEMIBOLD;
    out.SyntheticItalic = italic && slant == FC_SLANT_ROMAN;
  }
  FcPatternDestroy(m);
  if (!out.Face) out.Found = false;
  return out;
}

Registry::Resolved Resolve(const std::u16string& name, bool bold, bool italic) {
  Registry& r = Reg();
  std::u16string key = name;
  key += bold ? u"|b" : u"|";
  if (italic) key += u'i';
  if (auto it = r.Names.find(key); it != r.Names.end()) return it->second;
  const std::string utf8 = ToUtf8(name.data(), name.size());
  Registry::Resolved res = utf8.empty() ? Registry::Resolved{} : Match(utf8, bold, italic);
  if (!res.Found) {
    Registry::Resolved def = Match(kDefaultFamily, bold, italic);
    if (def.Face) res = def;
    res.Found = false;
  }
  r.Names[key] = res;
  return res;
}

// Called with the face's data lock held: the place of the size's kept font, nullptr when none; else
// in New the place a new size takes, a free one (asked for at 0) or the one asked for longest ago.
// One pass finds both.
FaceData::SizedShaping* FindSized(FaceData* f, int ppem, FaceData::SizedShaping*& newPlace) {
  newPlace = &f->Sized[0];
  for (FaceData::SizedShaping& s : f->Sized) {
    if (s.Ppem == ppem) return &s;
    if (s.Asked < newPlace->Asked) newPlace = &s;
  }
  return nullptr;
}

// Called with the face's data lock held: the kept font of the size asked for now, as a reference
// of the caller's, counted among its users.
void TakeSizedFont(FaceData* f, FaceData::SizedShaping& kept, HbFont& font, ShapingUsers& users) {
  kept.Asked = ++f->AskedClock;
  font.reset(hb_font_reference(kept.Font.get()));
  users = kept.Users;
  users->fetch_add(1, std::memory_order_relaxed);
}

// Called with the face's data lock held: the font of a new size put in the place found for it and
// taken as TakeSizedFont does; the one it pushes out becomes the spare when no font uses it and none
// is spare, else goes to dropped, for the caller to destroy after the lock.
void AddSizedFont(FaceData* f, FaceData::SizedShaping& place, FaceData::SizedShaping& made, HbFont& font,
                  ShapingUsers& users, HbFont& dropped) {
  if (place.Ppem != 0) {
    // A font lets go of its reference before it counts itself out: none is left once none is counted.
    if (!f->Spare.Font && place.Users->load(std::memory_order_acquire) == 0) {
      f->Spare = std::move(place);
    } else {
      dropped = std::move(place.Font);
    }
    place = FaceData::SizedShaping{};
  }
  place = std::move(made);
  TakeSizedFont(f, place, font, users);
}

void ScaleShaping(FaceData::SizedShaping& s, int ppem) {
  hb_font_set_scale(s.Font.get(), ppem * 64, ppem * 64);
  hb_font_set_ppem(s.Font.get(), unsigned(ppem), unsigned(ppem));
  s.Ppem = ppem;
}

// The face's shaping font at the size for a font being made: a reference of its own, and the
// font counted among its users.
void SizedFont(FaceData* f, int ppem, HbFont& font, ShapingUsers& users) {
  // Declared before the locks, as the font made is, so that a font let go is destroyed after them.
  HbFont dropped;
  FaceData::SizedShaping made;
  FaceData::SizedShaping* place = nullptr;
  {
    std::lock_guard lock(f->DataLock);
    if (FaceData::SizedShaping* kept = FindSized(f, ppem, place)) {
      TakeSizedFont(f, *kept, font, users);
      return;
    }
    if (f->Spare.Font) {
      // No other holder has the spare: every font that used it has let go. Scaling it costs next to
      // nothing, so it is scaled and kept under this one hold.
      made = std::move(f->Spare);
      ScaleShaping(made, ppem);
      AddSizedFont(f, *place, made, font, users, dropped);
      return;
    }
  }
  // Made outside the lock; a font another thread made of the size meanwhile is the one kept.
  made.Font.reset(hb_font_create(f->Hb));
  ScaleShaping(made, ppem);
  made.Users = std::make_shared<std::atomic<int>>(0);
  std::lock_guard lock(f->DataLock);
  if (FaceData::SizedShaping* kept = FindSized(f, ppem, place)) {
    TakeSizedFont(f, *kept, font, users);
    if (!f->Spare.Font) f->Spare = std::move(made);
    return;
  }
  AddSizedFont(f, *place, made, font, users, dropped);
}

int CeilDiv(int64_t a, int64_t b) { return int(a >= 0 ? (a + b - 1) / b : a / b); }
int RoundScaled(int v, int ppem, int upem) { return int(std::nearbyint(double(v) * ppem / upem)); }

FontObject* FontOf(HDC dc) { return dc ? dc->Font : nullptr; }

// The stock font a context starts with.
FontObject* StockFont() {
  static FontObject* stock = [] {
    LogFontW lf{};
    lf.Height = -16;
    std::memcpy(lf.FaceName, u"Arial", 12);
    auto* f = static_cast<FontObject*>(CreateFontIndirectW(lf));
    // Lives as long as the process, like the system's stock objects: not a leak to count.
    if (f) --LiveObjectCounter();
    return f;
  }();
  return stock;
}

FontObject* UsedFont(HDC dc) {
  FontObject* f = FontOf(dc);
  return f ? f : StockFont();
}

void FillMetrics(const FontObject* f, TextMetricW& tm) { tm = f->Metrics; }

// The metrics of a font of the request at the pixel size in the face: what the font reports, and
// what is answered for the request without making its font. They need nothing of the shaping font.
void ComputeMetrics(const FaceData* d, int ppem, const LogFontW& request, TextMetricW& tm) {
  tm = TextMetricW{};
  tm.Ascent = CeilDiv(int64_t(d->WinAscent) * ppem, d->Upem);
  tm.Descent = CeilDiv(int64_t(d->WinDescent) * ppem, d->Upem);
  tm.Height = tm.Ascent + tm.Descent;
  tm.InternalLeading = tm.Height - ppem;
  tm.AveCharWidth = std::max(1, ppem / 2);
  tm.MaxCharWidth = ppem;
  tm.Weight = request.Weight >= 600 ? FW_BOLD : FW_NORMAL;
  tm.Overhang = 0;
  // Missing characters draw as the face's .notdef glyph, so the default character is one the face
  // leaves unmapped: its own default character when unmapped, else a noncharacter.
  tm.DefaultChar = d->DefaultCharMapped ? char16_t(0xFFFF) : char16_t(d->DefaultChar);
  tm.Italic = request.Italic ? 1 : 0;
  tm.Underlined = request.Underline ? 1 : 0;
  tm.StruckOut = request.StrikeOut ? 1 : 0;
  tm.PitchAndFamily = d->VariablePitch ? TMPF_FIXED_PITCH : 0;
  if (d->Outlines) tm.PitchAndFamily |= TMPF_VECTOR | TMPF_TRUETYPE;
}

// The pixel size a request asks of the face.
int RequestPpem(const LogFontW& request, const FaceData* d) {
  int ppem = 16;
  if (request.Height < 0) {
    ppem = -request.Height;
  } else if (request.Height > 0) {
    // A positive height is the cell: ascent and descent together.
    ppem = int(std::nearbyint(double(request.Height) * d->Upem / std::max(1, d->WinAscent + d->WinDescent)));
  }
  return std::clamp(ppem, 1, 16384);
}

// ---- shaping -----------------------------------------------------------------------------------

struct ShapedGlyph {
  uint32_t Id;
  int32_t Dx;
  int32_t XOff, YOff;  // 26.6
  uint32_t Cluster;    // the unit that starts its cluster
};

struct ShapedLine {
  std::vector<ShapedGlyph> Glyphs;  // visual order
  std::vector<uint32_t> Order;      // per unit
  std::vector<char> Class;          // per unit
  int32_t Width = 0;
};

constexpr uint32_t kShapingFlags = GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC;

int32_t RoundedAdvance(bool syntheticBold, hb_position_t advance) {
  // To the nearest pixel, a half to the even one, in integers and without a branch: every glyph of
  // every run comes here. Adding 31 carries past a half, and one more carries a half when the whole
  // pixels below it are odd.
  const int32_t dx = int32_t((int64_t(advance) + 31 + ((advance >> 6) & 1)) >> 6);
  // Emboldening widens the ink, and the advance with it, by one pixel.
  return dx + int32_t(syntheticBold & (dx > 0));
}

int32_t RoundedAdvance(const FontObject* f, hb_position_t advance) { return RoundedAdvance(f->SyntheticBold, advance); }

char ClassOf(FriBidiCharType t, FriBidiLevel level) {
  if (t == FRIBIDI_TYPE_EN) return GCPCLASS_LATINNUMBER;
  if (t == FRIBIDI_TYPE_AN) return GCPCLASS_LOCALNUMBER;
  if (level & 1) return GCPCLASS_RTL;
  if (t == FRIBIDI_TYPE_LTR) return GCPCLASS_LATIN;
  if (FRIBIDI_IS_RTL(t)) return GCPCLASS_RTL;
  return GCPCLASS_NEUTRAL;
}

// A character of this type can move the text's characters out of their own order.
bool Reorders(FriBidiCharType t) {
  return FRIBIDI_IS_RTL(t) || FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t) || t == FRIBIDI_TYPE_AN;
}

// fribidi's type of a code point; those below 0x80 from a table read once, since most text is mostly
// ASCII and the library's look-up costs a call into it for every character of every run.
const std::array<FriBidiCharType, 128> kAsciiBidiTypes = [] {
  std::array<FriBidiCharType, 128> t{};
  for (uint32_t i = 0; i < t.size(); ++i) t[i] = fribidi_get_bidi_type(i);
  return t;
}();

// No character below this one is right to left, an Arabic number, an embedding or an isolate.
constexpr char16_t kFirstReordering = 0x0590;

inline FriBidiCharType BidiType(uint32_t c) {
  return c < kAsciiBidiTypes.size() ? kAsciiBidiTypes[c] : fribidi_get_bidi_type(c);
}

// Runs of one level, in text order.
struct LevelRun {
  int First, Last;  // code points
  FriBidiLevel Level;
  size_t GlyphStart = 0, GlyphEnd = 0;
};

// Working arrays of ShapeLine, kept between calls by each thread so that laying out a line
// allocates nothing once they have grown.
struct ShapeScratch {
  std::vector<uint32_t> Cps;
  std::vector<int> CpUnit;
  std::vector<FriBidiCharType> Types;
  std::vector<FriBidiLevel> Levels;
  std::vector<FriBidiBracketType> Brackets;
  std::vector<LevelRun> Runs;
  std::vector<ShapedGlyph> Glyphs;
  std::vector<size_t> Visual;
  std::vector<int> First;
};

ShapeScratch& Scratch() {
  thread_local ShapeScratch scratch;
  return scratch;
}

struct HbBufferFree {
  void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

hb_buffer_t* ShapingBuffer() {
  thread_local std::unique_ptr<hb_buffer_t, HbBufferFree> buffer{hb_buffer_create()};
  return buffer.get();
}

// What hb_segment_properties_equal answers, without a call into the library for every plan a
// run passes over.
inline bool SameProperties(const hb_segment_properties_t& a, const hb_segment_properties_t& b) {
  return a.direction == b.direction && a.script == b.script && a.language == b.language &&
         a.reserved1 == b.reserved1 && a.reserved2 == b.reserved2;
}

// Shapes the buffer with the face's plan for its properties, as hb_shape would with no features.
// Our fonts set no variations, so the plan of the properties is the one HarfBuzz would pick.
void ShapeBuffer(const FontObject* f, hb_buffer_t* b) {
  hb_segment_properties_t props;
  hb_buffer_get_segment_properties(b, &props);
  FaceData* face = f->Face;
  // Directions, scripts and languages a face keeps plans for, at most: a show's text uses a few.
  const size_t kept = face->PlanCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < kept; ++i)
    if (SameProperties(face->Plans[i].Props, props)) {
      hb_shape_plan_execute(face->Plans[i].Plan, f->Shaping.get(), b, nullptr, 0);
      return;
    }
  hb_shape_plan_t* plan = hb_shape_plan_create_cached(face->Hb, &props, nullptr, 0, nullptr);
  {
    std::lock_guard lock(face->DataLock);
    const size_t count = face->PlanCount.load(std::memory_order_relaxed);
    bool known = false;
    for (size_t i = 0; i < count && !known; ++i) known = SameProperties(face->Plans[i].Props, props);
    if (!known && count < FaceData::kMaxPlans) {
      face->Plans[count] = {props, hb_shape_plan_reference(plan)};
      face->PlanCount.store(count + 1, std::memory_order_release);
    }
  }
  hb_shape_plan_execute(plan, f->Shaping.get(), b, nullptr, 0);
  hb_shape_plan_destroy(plan);
}

// Shapes or maps the units in their visual order. wantGlyphs false leaves glyph ids and advances 0.
// The order alone of the last text a thread asked for. The font runs of a line and its layout
// both ask for the order of the whole line, one after the other; it depends on the characters
// and the reordering flag only.
struct OrderMemo {
  std::u16string Text;
  bool Reorder = false;
  std::vector<uint32_t> Order;
  std::vector<char> Class;
};
// Longer texts are not kept: a thread would hold on to their copies.
constexpr int kMaxOrderMemo = 4096;

OrderMemo& LastOrder() {
  thread_local OrderMemo memo;
  return memo;
}

void ShapeLine(FontObject* f, const char16_t* s, int n, uint32_t flags, bool wantGlyphs, ShapedLine& out) {
  ShapeScratch& w = Scratch();
  out.Glyphs.clear();
  out.Width = 0;
  OrderMemo& memo = LastOrder();
  const bool reorder = (flags & GCP_REORDER) != 0;
  if (!wantGlyphs && n > 0 && memo.Reorder == reorder && memo.Text == std::u16string_view(s, size_t(n))) {
    out.Order = memo.Order;
    out.Class = memo.Class;
    return;
  }
  out.Order.assign(size_t(n), 0);
  out.Class.assign(size_t(n), GCPCLASS_NEUTRAL);
  if (n <= 0) return;
  std::vector<uint32_t>& cps = w.Cps;
  std::vector<int>& cpUnit = w.CpUnit;
  std::vector<FriBidiCharType>& types = w.Types;
  // One pass over the units: code points, their types and whether any of them reorders.
  cps.resize(size_t(n));
  cpUnit.resize(size_t(n));
  types.resize(size_t(n));
  bool bidi = false;
  int m = 0;
  for (int i = 0; i < n; ++i, ++m) {
    cpUnit[size_t(m)] = i;
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDFFF) i += int(plat::CodePointAt(std::u16string_view(s, size_t(n)), size_t(i), c)) - 1;
    cps[size_t(m)] = uint32_t(c);
    const FriBidiCharType t = BidiType(uint32_t(c));
    types[size_t(m)] = t;
    bidi = bidi || Reorders(t);
  }
  cps.resize(size_t(m));
  cpUnit.resize(size_t(m));
  types.resize(size_t(m));
  std::vector<FriBidiLevel>& levels = w.Levels;
  levels.assign(size_t(m), 0);
  if (bidi && (flags & GCP_REORDER)) {
    std::vector<FriBidiBracketType>& brackets = w.Brackets;
    brackets.resize(size_t(m));
    fribidi_get_bracket_types(cps.data(), m, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), m, &base, levels.data()) == 0)
      std::fill(levels.begin(), levels.end(), 0);
  }
  for (int i = 0; i < m; ++i) {
    const int u = cpUnit[size_t(i)], e = i + 1 < m ? cpUnit[size_t(i) + 1] : n;
    for (int k = u; k < e; ++k) out.Class[size_t(k)] = ClassOf(types[size_t(i)], levels[size_t(i)]);
  }
  using Run = LevelRun;
  std::vector<Run>& runs = w.Runs;
  runs.clear();
  for (int i = 0; i < m;) {
    int j = i + 1;
    while (j < m && levels[size_t(j)] == levels[size_t(i)]) ++j;
    runs.push_back({i, j - 1, levels[size_t(i)]});
    i = j;
  }
  const bool shape = wantGlyphs && (flags & kShapingFlags);
  hb_font_t* font = wantGlyphs ? f->Shaping.get() : nullptr;
  std::vector<ShapedGlyph>& glyphs = w.Glyphs;
  glyphs.clear();
  for (Run& r : runs) {
    r.GlyphStart = glyphs.size();
    const int u0 = cpUnit[size_t(r.First)], u1 = r.Last + 1 < m ? cpUnit[size_t(r.Last) + 1] : n;
    if (shape) {
      hb_buffer_t* b = ShapingBuffer();
      hb_buffer_clear_contents(b);
      hb_buffer_add_utf16(b, reinterpret_cast<const uint16_t*>(s), n, unsigned(u0), u1 - u0);
      hb_buffer_set_direction(b, (r.Level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_buffer_guess_segment_properties(b);
      ShapeBuffer(f, b);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &count);
      for (unsigned g = 0; g < count; ++g)
        glyphs.push_back({info[g].codepoint, RoundedAdvance(f, pos[g].x_advance), pos[g].x_offset, pos[g].y_offset,
                          info[g].cluster});
    } else if (wantGlyphs) {
      for (int i = r.First; i <= r.Last; ++i) {
        ShapedGlyph g{0, 0, 0, 0, uint32_t(cpUnit[size_t(i)])};
        hb_codepoint_t id = 0;
        if (hb_font_get_nominal_glyph(font, cps[size_t(i)], &id)) g.Id = id;
        g.Dx = RoundedAdvance(f, hb_font_get_glyph_h_advance(font, g.Id));
        glyphs.push_back(g);
      }
      if (r.Level & 1) std::reverse(glyphs.begin() + ptrdiff_t(r.GlyphStart), glyphs.end());
    }
    r.GlyphEnd = glyphs.size();
  }
  // Visual order of the runs: from the highest level down to the lowest odd one, every stretch
  // of runs at that level or above is reversed.
  std::vector<size_t>& visual = w.Visual;
  visual.resize(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) visual[i] = i;
  FriBidiLevel maxLevel = 0, minOdd = 255;
  for (const Run& r : runs) {
    maxLevel = std::max(maxLevel, r.Level);
    if (r.Level & 1) minOdd = std::min(minOdd, r.Level);
  }
  for (int level = maxLevel; level >= int(minOdd) && level > 0; --level)
    for (size_t i = 0; i < visual.size();) {
      if (runs[visual[i]].Level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < visual.size() && runs[visual[j]].Level >= level) ++j;
      std::reverse(visual.begin() + ptrdiff_t(i), visual.begin() + ptrdiff_t(j));
      i = j;
    }
  if (!wantGlyphs) {
    // One glyph per code point: the order is the visual position of each code point.
    uint32_t index = 0;
    for (size_t v : visual) {
      const Run& r = runs[v];
      for (int k = 0; k <= r.Last - r.First; ++k) {
        const int i = (r.Level & 1) ? r.Last - k : r.First + k;
        const int u0 = cpUnit[size_t(i)], u1 = i + 1 < m ? cpUnit[size_t(i) + 1] : n;
        for (int u = u0; u < u1; ++u) out.Order[size_t(u)] = index;
        ++index;
      }
    }
    if (n <= kMaxOrderMemo) {
      memo.Text.assign(s, size_t(n));
      memo.Reorder = reorder;
      memo.Order = out.Order;
      memo.Class = out.Class;
    }
    return;
  }
  out.Glyphs.reserve(glyphs.size());
  std::vector<int>& first = w.First;
  first.assign(size_t(n), -1);
  for (size_t v : visual)
    for (size_t g = runs[v].GlyphStart; g < runs[v].GlyphEnd; ++g) {
      const ShapedGlyph& sg = glyphs[g];
      const int index = int(out.Glyphs.size());
      if (sg.Cluster < uint32_t(n) && (first[sg.Cluster] < 0 || index < first[sg.Cluster])) first[sg.Cluster] = index;
      out.Glyphs.push_back(sg);
      out.Width += sg.Dx;
    }
  for (const Run& r : runs) {
    const int u0 = cpUnit[size_t(r.First)], u1 = r.Last + 1 < m ? cpUnit[size_t(r.Last) + 1] : n;
    int cur = r.GlyphEnd > r.GlyphStart ? first[glyphs[r.GlyphStart].Cluster] : 0;
    for (int u = u0; u < u1; ++u) {
      if (first[size_t(u)] >= 0) cur = first[size_t(u)];
      out.Order[size_t(u)] = uint32_t(std::max(cur, 0));
    }
  }
}

ShapedLine& LineBuffer() {
  thread_local ShapedLine line;
  return line;
}

void MeasureGlyphAbc(const FontObject* f, uint32_t glyph, Abc& abc) {
  hb_font_t* font = f->Shaping.get();
  const int32_t advance = RoundedAdvance(f, hb_font_get_glyph_h_advance(font, glyph));
  hb_glyph_extents_t e{};
  if (!hb_font_get_glyph_extents(font, glyph, &e) || e.width == 0) {
    abc = {0, 0, advance};
    return;
  }
  const int left = int(std::floor(e.x_bearing / 64.0));
  int right = int(std::ceil((e.x_bearing + e.width) / 64.0));
  if (f->SyntheticBold) ++right;
  if (f->SyntheticItalic) right += int(std::ceil(e.y_bearing / 64.0 * (kObliqueShear / 65536.0)));
  abc.A = left;
  abc.B = uint32_t(std::max(right - left, 0));
  abc.C = advance - left - int32_t(abc.B);
}

uint64_t AbcKey(const FontObject* f, uint32_t glyph) {
  return uint64_t(f->Ppem) << 34 | uint64_t(f->SyntheticBold) << 33 | uint64_t(f->SyntheticItalic) << 32 | glyph;
}

void GlyphAbc(const FontObject* f, uint32_t glyph, Abc& abc) {
  const uint64_t key = AbcKey(f, glyph);
  FaceData* face = f->Face;
  {
    std::lock_guard lock(face->DataLock);
    if (const Abc* known = face->AbcCache.Find(key)) {
      abc = *known;
      return;
    }
  }
  MeasureGlyphAbc(f, glyph, abc);
  std::lock_guard lock(face->DataLock);
  face->AbcCache.Insert(key, abc);
}

// The widths of a run of glyphs: the cached ones under one hold of the face's data lock rather than
// one hold a glyph, the others measured after it and added.
// The widths a thread read last, by face and key, in a table of its own: a line's runs ask for the
// same few glyphs at every layout, and the table answers them without the face's lock or its map.
// A width never changes once measured, so an entry is right for as long as it stands.
struct TAbcMemo {
  struct TEntry {
    const FaceData* Face = nullptr;
    uint64_t Key = 0;
    Abc Value{};
  };
  std::array<TEntry, 256> Entries{};
  TEntry& Slot(const FaceData* face, uint64_t key) {
    const uint64_t h = (key ^ (key >> 29) ^ (reinterpret_cast<uintptr_t>(face) >> 4)) * 0x9E3779B97F4A7C15ull;
    return Entries[size_t(h >> 56)];
  }
};

TAbcMemo& AbcMemo() {
  thread_local TAbcMemo memo;
  return memo;
}

void GlyphAbcs(const FontObject* f, uint32_t first, uint32_t count, const uint16_t* glyphs, Abc* widths) {
  FaceData* face = f->Face;
  TAbcMemo& memo = AbcMemo();
  // The glyphs the thread's table lacks, with their keys and slots: at a size not laid out lately
  // that is every glyph, and each key and slot is found once.
  struct TMissing {
    uint64_t Key;
    TAbcMemo::TEntry* Slot;
    uint32_t Index;
    bool Unknown;
  };
  thread_local std::vector<TMissing> missingRoom;
  if (missingRoom.size() < count) missingRoom.resize(count);
  TMissing* const missingFirst = missingRoom.data();
  TMissing* missingEnd = missingFirst;
  // The font's part of every key, read once: the widths written could alias the font's fields.
  const uint64_t base = AbcKey(f, 0);
  auto look = [&](uint32_t i, uint32_t glyph) {
    const uint64_t key = base | glyph;
    TAbcMemo::TEntry& e = memo.Slot(face, key);
    if (e.Face == face && e.Key == key) {
      widths[i] = e.Value;
    } else {
      *missingEnd++ = {key, &e, i, false};
    }
  };
  if (glyphs) {
    for (uint32_t i = 0; i < count; ++i) look(i, glyphs[i]);
  } else {
    for (uint32_t i = 0; i < count; ++i) look(i, first + i);
  }
  if (missingEnd == missingFirst) return;
  const std::span<TMissing> missing(missingFirst, missingEnd);
  // Field by field: an entry built whole on the stack and copied in was read back across the
  // stores that built it, a stall at every width of a size not laid out lately.
  auto remember = [&](const TMissing& m) {
    TAbcMemo::TEntry& e = *m.Slot;
    e.Face = face;
    e.Key = m.Key;
    e.Value = widths[m.Index];
  };
  // Read from the face's map under one hold of its lock, and taken into the thread's table in the
  // same pass; the ones the map lacks are marked and measured after it.
  bool unknown = false;
  {
    std::lock_guard lock(face->DataLock);
    for (TMissing& m : missing) {
      if (const Abc* known = face->AbcCache.Find(m.Key)) {
        widths[m.Index] = *known;
        remember(m);
      } else {
        m.Unknown = unknown = true;
      }
    }
  }
  if (!unknown) return;
  for (const TMissing& m : missing)
    if (m.Unknown) {
      GlyphAbc(f, glyphs ? glyphs[m.Index] : first + m.Index, widths[m.Index]);
      remember(m);
    }
}

struct Canvas {
  uint8_t* Bits = nullptr;
  int Width = 0, Height = 0, Bytes = 0;
  int64_t Stride = 0;
  bool TopDown = false;
  uint8_t* Pixel(int x, int y) const { return Bits + int64_t(TopDown ? y : Height - 1 - y) * Stride + int64_t(x) * Bytes; }
};

bool CanvasOf(HDC dc, Canvas& c) {
  if (!dc || !dc->Selected) return false;
  const BitmapInfoHeader& h = dc->Selected->Info.Header;
  if ((h.BitCount != 24 && h.BitCount != 32) || h.Compression != BI_RGB) return false;
  c.Bits = dc->Selected->Memory.get();
  c.Width = h.Width;
  c.Height = h.Height < 0 ? -h.Height : h.Height;
  c.TopDown = h.Height < 0;
  c.Bytes = h.BitCount / 8;
  c.Stride = (int64_t(h.Width) * h.BitCount + 31) / 32 * 4;
  return true;
}

// Blends the colour over the pixels of a rectangle with a coverage of 0..255 per pixel.
void BlendSpan(const Canvas& c, const GdiRect& clip, int x, int y, int w, const uint8_t* coverage, ColorRef color) {
  if (y < clip.Top || y >= clip.Bottom) return;
  const int rgb[3] = {int((color >> 16) & 255), int((color >> 8) & 255), int(color & 255)};  // blue, green, red
  for (int i = 0; i < w; ++i) {
    const int px = x + i;
    const int a = coverage ? coverage[i] : 255;
    if (a == 0 || px < clip.Left || px >= clip.Right) continue;
    uint8_t* p = c.Pixel(px, y);
    for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] + ((rgb[k] - p[k]) * a + (rgb[k] > p[k] ? 127 : -127)) / 255);
  }
}

void FillBar(const Canvas& c, const GdiRect& clip, int x0, int y0, int x1, int y1, ColorRef color) {
  for (int y = y0; y < y1; ++y) BlendSpan(c, clip, x0, y, x1 - x0, nullptr, color);
}

}  // namespace

void DropFont(HDC dc) {
  if (dc && dc->Font) --dc->Font->Selections;
  if (dc) dc->Font = nullptr;
}

HGDIOBJ SelectFont(HDC dc, FontObject* font) {
  if (!dc) return nullptr;
  FontObject* previous = dc->Font;
  if (previous) --previous->Selections;
  dc->Font = font;
  if (font) ++font->Selections;
  return previous ? previous : StockFont();
}

bool DeletableFont(FontObject* font) {
  return font->Selections == 0 && font != StockFont();
}

namespace {

// The fonts this thread deleted last, not counted as live. Layout makes the same few fonts for every
// line (a run's face at its size, the element's own font), and deletes them at the line's end; a
// font taken back skips the name look-up, the face's sized-font look-up under its lock and the
// metrics. Each keeps a reference to its shaping font, so a face's size stays alive while kept.
class TKeptFonts {
 public:
  ~TKeptFonts() {
    for (FontObject*& f : kept_)
      if (f) {
        ++LiveObjectCounter();
        delete f;
        f = nullptr;
      }
    for (; spares_ > 0; --spares_) {
      ++LiveObjectCounter();
      delete spare_[spares_ - 1];
    }
  }
  // A font object for a new font, counted: the room of one pushed out lately, or a new one.
  FontObject* Make() {
    if (spares_ == 0) return new (std::nothrow) FontObject;
    ++LiveObjectCounter();
    return spare_[--spares_];
  }
  FontObject* Take(const LogFontW& request, uint64_t generation) {
    for (FontObject*& f : kept_)
      // The height first: at a size not laid out lately it tells every kept font apart at once.
      if (f && f->Request.Height == request.Height && f->NamesGeneration == generation &&
          std::memcmp(&f->Request, &request, sizeof request) == 0) {
        FontObject* found = f;
        f = nullptr;
        ++LiveObjectCounter();
        return found;
      }
    return nullptr;
  }
  void Keep(FontObject* font) {
    FontObject*& slot = kept_[next_];
    next_ = (next_ + 1) % kept_.size();
    if (slot) {
      if (spares_ == spare_.size()) {
        ++LiveObjectCounter();
        delete slot;
      } else {
        // Lets go of its shaping font now, as its deletion would, and keeps its room for a font
        // made later: a layout at a new size makes its fonts anew and pushes out as many.
        slot->Release();
        spare_[spares_++] = slot;
      }
    }
    slot = font;
    --LiveObjectCounter();
  }

 private:
  std::array<FontObject*, 8> kept_{};
  size_t next_ = 0;
  // Uncounted, holding nothing: as many as a line's few fonts.
  std::array<FontObject*, 4> spare_{};
  size_t spares_ = 0;
};

TKeptFonts& KeptFonts() {
  thread_local TKeptFonts kept;
  return kept;
}

}  // namespace

void DeleteFont(FontObject* font) { KeptFonts().Keep(font); }

namespace {

// The face a request resolves to. Layout makes a font for every run it shapes, and the fallback
// reads the ascents of a few faces at many sizes, from a handful of names: each thread remembers
// the last few answers and asks the registry, under its lock, only for a name it has not seen since
// the names were last forgotten.
Registry::Resolved ResolveRequest(const LogFontW& request, uint64_t generation) {
  const bool bold = request.Weight >= 600, italic = request.Italic != 0;
  // The name is the units before the first 0 of the first 31. A request's 31 units are remembered as
  // they came and compared at once, without finding the name's end: a request with other units
  // past its name's end is told apart from an earlier one and asked again, which costs time, never
  // a wrong answer.
  constexpr size_t kNameUnits = 31;
  struct Recent {
    uint64_t Head = 0;  // the first four units, which tell most names apart in one test
    char16_t Face[kNameUnits] = {};
    bool Bold = false, Italic = false;
    uint64_t Generation = 0;
    Registry::Resolved Res;
  };
  thread_local std::array<Recent, 8> recent;
  thread_local size_t next = 0, last = 0;
  uint64_t head;
  std::memcpy(&head, request.FaceName, sizeof head);
  auto same = [&](const Recent& r) {
    return r.Head == head && r.Generation == generation && r.Bold == bold && r.Italic == italic &&
           std::memcmp(r.Face, request.FaceName, sizeof r.Face) == 0;
  };
  // A run's face and its fallback's are asked in turn, each often twice running: the last answer
  // is tried before the others.
  if (same(recent[last])) return recent[last].Res;
  auto known = std::find_if(recent.begin(), recent.end(), same);
  if (known != recent.end()) {
    last = size_t(known - recent.begin());
    return known->Res;
  }
  size_t len = 0;
  while (len < kNameUnits && request.FaceName[len]) ++len;
  Registry::Resolved res;
  {
    std::lock_guard lock(RegistryLock());
    res = Resolve(std::u16string(request.FaceName, len), bold, italic);
  }
  Recent& r = recent[next];
  r.Head = head;
  std::memcpy(r.Face, request.FaceName, sizeof r.Face);
  r.Bold = bold;
  r.Italic = italic;
  r.Generation = generation;
  r.Res = res;
  last = next;
  next = (next + 1) % recent.size();
  return res;
}

}  // namespace

HFONT CreateFontIndirectW(const LogFontW& request) {
  const uint64_t generation = g_namesGeneration.load(std::memory_order_acquire);
  if (FontObject* kept = KeptFonts().Take(request, generation)) return kept;
  const Registry::Resolved res = ResolveRequest(request, generation);
  if (!res.Face) return nullptr;
  FontObject* f = KeptFonts().Make();
  if (!f) return nullptr;
  f->Request = request;
  f->NamesGeneration = generation;
  f->Face = res.Face;
  f->Found = res.Found;
  f->SyntheticBold = res.SyntheticBold;
  f->SyntheticItalic = res.SyntheticItalic;
  f->Ppem = RequestPpem(request, res.Face);
  SizedFont(res.Face, f->Ppem, f->Shaping, f->Users);
  ComputeMetrics(res.Face, f->Ppem, request, f->Metrics);
  return f;
}

bool GetRequestTextMetricsW(const LogFontW& request, TextMetricW& metrics) {
  const Registry::Resolved res = ResolveRequest(request, g_namesGeneration.load(std::memory_order_acquire));
  if (!res.Face) return false;
  ComputeMetrics(res.Face, RequestPpem(request, res.Face), request, metrics);
  return true;
}

HDC GetDC(void*) { return CreateCompatibleDC(nullptr); }
int ReleaseDC(void*, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

std::u16string GetTextFaceW(HDC dc) {
  FontObject* f = UsedFont(dc);
  if (!f) return std::u16string();
  // A face's family is named as a name first resolves to it, under the registry lock.
  std::lock_guard lock(RegistryLock());
  return f->Face->Family;
}

bool FontFaceFound(HDC dc) {
  FontObject* f = UsedFont(dc);
  return f && f->Found;
}

bool GetTextMetricsW(HDC dc, TextMetricW& metrics) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f) return false;
  FillMetrics(f, metrics);
  return true;
}

uint32_t GetOutlineTextMetricsA(HDC dc, uint32_t size, OutlineTextMetric* m) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f || !m || size < sizeof(OutlineTextMetric)) return 0;
  const FaceData* d = f->Face;
  *m = OutlineTextMetric{};
  m->Size = sizeof(OutlineTextMetric);
  FillMetrics(f, m->Metrics);
  m->EmSquare = uint32_t(d->Upem);
  m->UnderscorePosition = RoundScaled(d->UnderlinePosition, f->Ppem, d->Upem);
  m->UnderscoreSize = std::max(1, RoundScaled(d->UnderlineThickness, f->Ppem, d->Upem));
  m->StrikeoutPosition = RoundScaled(d->StrikeoutPosition, f->Ppem, d->Upem);
  m->StrikeoutSize = uint32_t(std::max(1, RoundScaled(d->StrikeoutSize, f->Ppem, d->Upem)));
  return m->Size;
}

bool GetCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, Abc* widths) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f || !widths || last < first) return false;
  hb_font_t* font = f->Shaping.get();
  for (uint32_t c = first; c <= last; ++c) {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(font, c, &g);
    GlyphAbc(f, g, widths[c - first]);
  }
  return true;
}

bool GetCharABCWidthsI(HDC dc, uint32_t first, uint32_t count, const uint16_t* glyphs, Abc* widths) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f || !widths) return false;
  GlyphAbcs(f, first, count, glyphs, widths);
  return true;
}

bool GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, TextSize& size) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f || count < 0 || (count > 0 && !text)) return false;
  ShapedLine& line = LineBuffer();
  ShapeLine(f, text, count, GCP_REORDER | kShapingFlags, true, line);
  TextMetricW tm;
  FillMetrics(f, tm);
  size = {line.Width, tm.Height};
  return true;
}

uint32_t GetGlyphIndicesW(HDC dc, const char16_t* text, int count, uint16_t* glyphs, uint32_t flags) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f || count < 0 || !glyphs || (count > 0 && !text)) return GDI_ERROR;
  hb_font_t* font = f->Shaping.get();
  const uint16_t missing = (flags & GGI_MARK_NONEXISTING_GLYPHS) ? 0xFFFF : 0;
  for (int i = 0; i < count; ++i) {
    char32_t c;
    const bool pair = plat::CodePointAt(std::u16string_view(text, size_t(count)), size_t(i), c) == 2;
    hb_codepoint_t g = 0;
    glyphs[i] = hb_font_get_nominal_glyph(font, c, &g) && g <= 0xFFFE ? uint16_t(g) : missing;
    if (pair) glyphs[++i] = 0xFFFF;
  }
  return uint32_t(count);
}

uint32_t GetCharacterPlacementW(HDC dc, const char16_t* text, int count, int, GcpResultsW& r, uint32_t flags) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f || count <= 0 || !text) return 0;
  const bool wantGlyphs = r.Dx || r.Glyphs || r.CaretPos;
  ShapedLine& line = LineBuffer();
  ShapeLine(f, text, count, flags, wantGlyphs, line);
  const size_t glyphs = wantGlyphs ? line.Glyphs.size() : size_t(count);
  // Too little room fails, and says how much the glyphs need.
  if (wantGlyphs && glyphs > r.GlyphCount) {
    r.GlyphCount = uint32_t(glyphs);
    return 0;
  }
  const size_t n = size_t(count);
  if (r.OutString) std::copy(text, text + count, r.OutString);
  if (r.Order) std::copy(line.Order.begin(), line.Order.end(), r.Order);
  if (r.Class) std::copy(line.Class.begin(), line.Class.end(), r.Class);
  if (r.Dx)
    for (size_t g = 0; g < glyphs; ++g) r.Dx[g] = line.Glyphs[g].Dx;
  if (r.Glyphs)
    for (size_t g = 0; g < glyphs; ++g) r.Glyphs[g] = char16_t(line.Glyphs[g].Id <= 0xFFFF ? line.Glyphs[g].Id : 0);
  if (wantGlyphs && r.CaretPos) {
    thread_local std::vector<int32_t> pos;
    pos.assign(glyphs + 1, 0);
    for (size_t g = 0; g < glyphs; ++g) pos[g + 1] = pos[g] + line.Glyphs[g].Dx;
    for (size_t u = 0; u < n; ++u) {
      size_t g = line.Order[u], e = g + 1;
      while (e < glyphs && line.Glyphs[e].Cluster == line.Glyphs[g].Cluster) ++e;
      r.CaretPos[u] = line.Class[u] == GCPCLASS_RTL ? pos[e] : pos[g];
    }
  }
  r.GlyphCount = uint32_t(glyphs);
  r.MaxFit = count;
  TextMetricW tm;
  FillMetrics(f, tm);
  const uint32_t width = uint32_t(std::clamp(line.Width, 0, 0xFFFF));
  return width | uint32_t(std::clamp(tm.Height, 1, 0xFFFF)) << 16;
}

bool ShapeRunW(HDC dc, const char16_t* text, int count, ShapedRunW& run, bool mayReorder) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f || count <= 0 || !text) return false;
  const size_t n = size_t(count);
  // The run's glyphs go after those already in Glyphs; Dx and Widths are sized to match below.
  const size_t first = run.Glyphs.size();
  run.AnyRtl = false;
  if (mayReorder && TextMayReorder(text, count)) {
    // Levels, runs and their visual order: the general shaping, read out into the run's arrays.
    ShapedLine& line = LineBuffer();
    ShapeLine(f, text, count, GCP_REORDER | kShapingFlags, true, line);
    const size_t glyphs = line.Glyphs.size();
    run.Glyphs.resize(first + glyphs);
    run.Dx.resize(first + glyphs);
    uint16_t* ids = run.Glyphs.data() + first;
    int32_t* dx = run.Dx.data() + first;
    for (size_t g = 0; g < glyphs; ++g) {
      ids[g] = uint16_t(line.Glyphs[g].Id <= 0xFFFF ? line.Glyphs[g].Id : 0);
      dx[g] = line.Glyphs[g].Dx;
    }
    run.Order.assign(line.Order.begin(), line.Order.end());
    run.Rtl.resize(n);
    for (size_t u = 0; u < n; ++u) {
      run.Rtl[u] = line.Class[u] == GCPCLASS_RTL;
      run.AnyRtl = run.AnyRtl || run.Rtl[u];
    }
  } else {
    // Every unit at level 0: one left-to-right shaping of the whole text, whose glyphs stand in
    // visual order as they come. Most text laid out is this, and it needs neither the levels nor
    // the run order nor a copy of the glyphs between them.
    hb_buffer_t* b = ShapingBuffer();
    hb_buffer_clear_contents(b);
    hb_buffer_add_utf16(b, reinterpret_cast<const uint16_t*>(text), count, 0, count);
    hb_buffer_set_direction(b, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(b);
    ShapeBuffer(f, b);
    unsigned glyphs = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &glyphs);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &glyphs);
    run.Glyphs.resize(first + glyphs);
    run.Dx.resize(first + glyphs);
    // A unit's order is the first glyph of its cluster; a unit inside a cluster takes the one of
    // the unit before it.
    constexpr uint32_t kNone = UINT32_MAX;
    run.Order.assign(n, kNone);
    uint16_t* ids = run.Glyphs.data() + first;
    int32_t* dx = run.Dx.data() + first;
    uint32_t* order = run.Order.data();
    const bool bold = f->SyntheticBold;
    for (unsigned g = 0; g < glyphs; ++g) {
      ids[g] = uint16_t(info[g].codepoint <= 0xFFFF ? info[g].codepoint : 0);
      dx[g] = RoundedAdvance(bold, pos[g].x_advance);
      const uint32_t c = info[g].cluster;
      if (c < n && order[c] == kNone) order[c] = g;
    }
    uint32_t cur = glyphs > 0 && info[0].cluster < n ? order[info[0].cluster] : 0;
    for (size_t u = 0; u < n; ++u) {
      if (order[u] != kNone) {
        cur = order[u];
      } else {
        order[u] = cur;
      }
    }
  }
  const size_t glyphs = run.Glyphs.size() - first;
  run.Widths.resize(first + glyphs);
  GlyphAbcs(f, 0, uint32_t(glyphs), run.Glyphs.data() + first, run.Widths.data() + first);
  return true;
}

bool TextMayReorder(const char16_t* text, int count) {
  const std::u16string_view s(text, size_t(std::max(count, 0)));
  // Nothing before the Hebrew block moves text: eight such units pass in one test of two words of
  // four units each. A unit is below 0x8000 when its top bit is clear, and then below the block
  // when adding 0x8000 minus the block's start leaves that bit clear too, with no carry into the
  // unit beside it.
  constexpr uint64_t kTopBits = 0x8000800080008000ull;
  constexpr uint64_t kLift = 0x0001000100010001ull * (0x8000u - kFirstReordering);
  for (size_t i = 0; i < s.size();) {
    const size_t end = std::min(s.size(), i + 8);
    if (end - i == 8) {
      uint64_t a, b;
      std::memcpy(&a, s.data() + i, sizeof a);
      std::memcpy(&b, s.data() + i + 4, sizeof b);
      if (((a | (a + kLift) | b | (b + kLift)) & kTopBits) == 0) {
        i = end;
        continue;
      }
    }
    // A stretch with a unit at or past the block: its units one by one, and the next stretch after it.
    while (i < end) {
      if (s[i] < kFirstReordering) {
        ++i;
        continue;
      }
      char32_t c;
      i += plat::CodePointAt(s, i, c);
      if (Reorders(BidiType(uint32_t(c)))) return true;
    }
  }
  return false;
}

bool GetFontUnicodeRanges(HDC dc, uint32_t max, UnicodeRange* ranges, uint32_t& actual) {
  actual = 0;
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f) return false;
  FaceData* d = f->Face;
  std::lock_guard faceLock(d->DataLock);
  if (!d->RangesRead) {
    hb_set_t* set = hb_set_create();
    hb_face_collect_unicodes(d->Hb, set);
    hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
    while (hb_set_next_range(set, &first, &last)) d->Ranges.push_back({first, last});
    hb_set_destroy(set);
    d->RangesRead = true;
  }
  actual = uint32_t(d->Ranges.size());
  if (actual > max || (actual && !ranges)) return false;
  std::copy(d->Ranges.begin(), d->Ranges.end(), ranges);
  return true;
}

ColorRef SetTextColor(HDC dc, ColorRef color) {
  if (!dc) return CLR_INVALID;
  std::swap(dc->TextColor, color);
  return color;
}

ColorRef SetBkColor(HDC dc, ColorRef color) {
  if (!dc) return CLR_INVALID;
  std::swap(dc->BkColor, color);
  return color;
}

int SetBkMode(HDC dc, int mode) {
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  std::swap(dc->BkMode, mode);
  return mode;
}

bool ExtTextOutW(HDC dc, int x, int y, uint32_t options, const GdiRect* clipRect, const char16_t* text, int count,
                 const int32_t* dx) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  Canvas c;
  if (!f || count < 0 || (count > 0 && !text) || !CanvasOf(dc, c)) return false;
  GdiRect clip{0, 0, c.Width, c.Height};
  if ((options & ETO_CLIPPED) && clipRect)
    clip = {std::max(clip.Left, clipRect->Left), std::max(clip.Top, clipRect->Top),
            std::min(clip.Right, clipRect->Right), std::min(clip.Bottom, clipRect->Bottom)};
  ShapedLine& line = LineBuffer();
  ShapeLine(f, text, count, GCP_REORDER | kShapingFlags, true, line);
  if (dx) {
    line.Width = 0;
    for (size_t g = 0; g < line.Glyphs.size(); ++g) line.Glyphs[g].Dx = g < size_t(count) ? dx[g] : 0, line.Width += line.Glyphs[g].Dx;
  }
  TextMetricW tm;
  FillMetrics(f, tm);
  if (dc->BkMode == OPAQUE) FillBar(c, clip, x, y, x + line.Width, y + tm.Height, dc->BkColor);
  const int baseline = y + tm.Ascent;
  FT_Face face = f->Face->Ft;
  std::unique_lock faceLock(f->Face->FtLock, std::defer_lock);
  if (face) faceLock.lock();
  if (face && FT_Set_Pixel_Sizes(face, 0, FT_UInt(f->Ppem)) == 0) {
    FT_Matrix shear{0x10000, f->SyntheticItalic ? kObliqueShear : 0, 0, 0x10000};
    FT_Set_Transform(face, &shear, nullptr);
    std::vector<uint8_t> row;
    int pen = x;
    for (const ShapedGlyph& g : line.Glyphs) {
      if (FT_Load_Glyph(face, g.Id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        if (auto probe = g_renderProbe.load()) probe();
        FT_GlyphSlot slot = face->glyph;
        if (f->SyntheticBold && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_EmboldenXY(&slot->outline, 64, 0);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
          const FT_Bitmap& bm = slot->bitmap;
          const int gx = pen + int(std::nearbyint(g.XOff / 64.0)) + slot->bitmap_left;
          const int gy = baseline - int(std::nearbyint(g.YOff / 64.0)) - slot->bitmap_top;
          for (unsigned r = 0; r < bm.rows; ++r)
            BlendSpan(c, clip, gx, gy + int(r), int(bm.width), bm.buffer + int64_t(r) * bm.pitch, dc->TextColor);
        }
      }
      pen += g.Dx;
    }
    FT_Set_Transform(face, nullptr, nullptr);
  }
  if (faceLock.owns_lock()) faceLock.unlock();
  OutlineTextMetric otm;
  if ((f->Request.Underline || f->Request.StrikeOut) && GetOutlineTextMetricsA(dc, sizeof otm, &otm)) {
    if (f->Request.Underline) {
      const int top = baseline - otm.UnderscorePosition;
      FillBar(c, clip, x, top, x + line.Width, top + otm.UnderscoreSize, dc->TextColor);
    }
    if (f->Request.StrikeOut) {
      const int top = baseline - otm.StrikeoutPosition;
      FillBar(c, clip, x, top, x + line.Width, top + int(otm.StrikeoutSize), dc->TextColor);
    }
  }
  return true;
}

// ---- glyph outlines ----------------------------------------------------------------------------

namespace {

int32_t FixedValue(Fixed f) { return int32_t(uint32_t(uint16_t(f.Value)) << 16 | f.Fract); }
Fixed ToFixedRecord(int64_t v) {
  const int32_t c = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return {uint16_t(uint32_t(c) & 0xFFFF), int16_t(uint32_t(c) >> 16)};
}

// Writes the polygon records while FreeType walks the outline; curves arrive in 26.6 pixels.
struct OutlineWriter {
  std::vector<uint8_t> Bytes;
  int32_t M[4];  // the matrix, 16.16
  bool Cubic = true;
  size_t Polygon = SIZE_MAX, Curve = SIZE_MAX;
  uint16_t CurveType = 0;
  FT_Vector Last{0, 0};

  // A point in 26.6 pixels (fractions kept, for the controls of converted curves) through the
  // matrix into 16.16.
  PointFx Map(double x, double y) const {
    const double m[4] = {M[0] / 65536.0, M[1] / 65536.0, M[2] / 65536.0, M[3] / 65536.0};
    return {ToFixedRecord(std::llround((x * m[0] + y * m[2]) * 1024)),
            ToFixedRecord(std::llround((x * m[1] + y * m[3]) * 1024))};
  }
  PointFx Map(const FT_Vector& v) const { return Map(double(v.x), double(v.y)); }
  template <class T>
  void Put(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    Bytes.insert(Bytes.end(), p, p + sizeof(T));
  }
  void ClosePolygon() {
    if (Polygon == SIZE_MAX) return;
    const uint32_t cb = uint32_t(Bytes.size() - Polygon);
    std::memcpy(Bytes.data() + Polygon, &cb, 4);
    Polygon = SIZE_MAX;
    Curve = SIZE_MAX;
  }
  void Start(const FT_Vector& p) {
    ClosePolygon();
    Polygon = Bytes.size();
    const TtPolygonHeader h{0, TT_POLYGON_TYPE, Map(p)};
    Put(h);
    Last = p;
  }
  void Points(uint16_t type, std::initializer_list<FT_Vector> points) {
    for (const FT_Vector& p : points) Point(type, double(p.x), double(p.y));
    Last = *(points.end() - 1);
  }
  void Point(uint16_t type, double x, double y) {
    if (Curve == SIZE_MAX || CurveType != type) {
      Curve = Bytes.size();
      CurveType = type;
      Put(type);
      Put(uint16_t(0));
    }
    uint16_t count;
    std::memcpy(&count, Bytes.data() + Curve + 2, 2);
    ++count;
    std::memcpy(Bytes.data() + Curve + 2, &count, 2);
    Put(Map(x, y));
    // A record holds at most 65535 points: a longer run goes on in a new record, cut after whole
    // cubic groups.
    if (count >= 65532) Curve = SIZE_MAX;
  }
  // A quadratic segment ends a quadratic record with its end point, as the native records do:
  // consecutive controls sharing implied on-curve midpoints are kept as separate records here.
  void Quad(const FT_Vector& c, const FT_Vector& to) {
    if (!Cubic) {
      Curve = SIZE_MAX;
      Points(TT_PRIM_QSPLINE, {c, to});
      Curve = SIZE_MAX;
      return;
    }
    // The cubic through the same curve: controls two thirds of the way to the quadratic control.
    Point(TT_PRIM_CSPLINE, Last.x + (c.x - Last.x) * 2.0 / 3, Last.y + (c.y - Last.y) * 2.0 / 3);
    Point(TT_PRIM_CSPLINE, to.x + (c.x - to.x) * 2.0 / 3, to.y + (c.y - to.y) * 2.0 / 3);
    Points(TT_PRIM_CSPLINE, {to});
  }
};

}  // namespace

uint32_t GetGlyphOutlineW(HDC dc, uint32_t glyph, uint32_t format, GlyphMetrics& metrics, uint32_t size,
                          void* buffer, const Mat2& matrix) {
  metrics = GlyphMetrics{};
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  const uint32_t kind = format & 0x0F;
  if (!f || !(format & GGO_GLYPH_INDEX) || (kind != GGO_BEZIER && kind != GGO_NATIVE)) return GDI_ERROR;
  FT_Face face = f->Face->Ft;
  if (!face) return GDI_ERROR;
  std::lock_guard faceLock(f->Face->FtLock);
  if (!FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, FT_UInt(f->Ppem)) != 0) return GDI_ERROR;
  FT_Matrix shear{0x10000, f->SyntheticItalic ? kObliqueShear : 0, 0, 0x10000};
  FT_Set_Transform(face, &shear, nullptr);
  const FT_Error loaded = FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  FT_Set_Transform(face, nullptr, nullptr);
  if (loaded != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return GDI_ERROR;
  FT_Outline& outline = face->glyph->outline;
  if (f->SyntheticBold) FT_Outline_EmboldenXY(&outline, 64, 0);

  OutlineWriter w;
  w.M[0] = FixedValue(matrix.eM11), w.M[1] = FixedValue(matrix.eM12);
  w.M[2] = FixedValue(matrix.eM21), w.M[3] = FixedValue(matrix.eM22);
  w.Cubic = kind == GGO_BEZIER;
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* user) {
    static_cast<OutlineWriter*>(user)->Start(*to);
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* user) {
    static_cast<OutlineWriter*>(user)->Points(TT_PRIM_LINE, {*to});
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<OutlineWriter*>(user)->Quad(*c, *to);
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWriter*>(user);
    if (w->Cubic) {
      w->Points(TT_PRIM_CSPLINE, {*c1, *c2, *to});
    } else {
      // A quadratic record cannot hold a cubic; its chord stands in.
      w->Points(TT_PRIM_LINE, {*to});
    }
    return 0;
  };
  if (FT_Outline_Decompose(&outline, &funcs, &w) != 0) return GDI_ERROR;
  w.ClosePolygon();

  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  if (outline.n_points > 0) {
    metrics.BlackBoxX = uint32_t((box.xMax - box.xMin + 63) / 64);
    metrics.BlackBoxY = uint32_t((box.yMax - box.yMin + 63) / 64);
    metrics.OriginX = int32_t(box.xMin >> 6);
    metrics.OriginY = int32_t((box.yMax + 63) >> 6);
  }
  metrics.CellIncX = int16_t(std::nearbyint(face->glyph->advance.x / 64.0));
  const uint32_t needed = uint32_t(w.Bytes.size());
  if (!buffer || size == 0) return needed;
  if (size < needed) return GDI_ERROR;
  std::memcpy(buffer, w.Bytes.data(), needed);
  return needed;
}

int EnumFontFamiliesW(HDC, const FontFamilyProc& proc) {
  struct Family {
    std::u16string Name;
    bool Outline = false, Fixed = false;
  };
  std::vector<Family> families;
  {
    std::lock_guard lock(RegistryLock());
    EnsureFontConfig();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, FC_SPACING, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
      Family f;
      f.Name = FromUtf8(reinterpret_cast<const char*>(family));
      FcBool outline = FcTrue;
      FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline);
      int spacing = FC_PROPORTIONAL;
      FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
      f.Outline = outline == FcTrue;
      f.Fixed = spacing == FC_MONO || spacing == FC_CHARCELL;
      families.push_back(std::move(f));
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
  }
  // The callback runs without the lock: it may lay text out.
  int answer = 1;
  for (const Family& f : families) {
    LogFontW lf{};
    const size_t n = std::min<size_t>(f.Name.size(), 31);
    std::copy_n(f.Name.data(), n, lf.FaceName);
    lf.PitchAndFamily = f.Fixed ? FIXED_PITCH : VARIABLE_PITCH;
    TextMetricW tm{};
    tm.PitchAndFamily = uint8_t((f.Fixed ? 0 : TMPF_FIXED_PITCH) | (f.Outline ? TMPF_VECTOR | TMPF_TRUETYPE : 0));
    answer = proc(lf, tm, f.Outline ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE);
    if (answer == 0) break;
  }
  return answer;
}

int GetScreenDpi() { return g_screenDpi.load(); }
void SetScreenDpi(int dpi) { g_screenDpi.store(dpi > 0 ? dpi : 96); }

void SetGlyphRenderProbe(void (*probe)()) { g_renderProbe.store(probe); }

size_t ShapingSizesKept(HDC dc) {
  FontObject* f = dc ? UsedFont(dc) : nullptr;
  if (!f) return 0;
  std::lock_guard lock(f->Face->DataLock);
  return size_t(std::count_if(f->Face->Sized.begin(), f->Face->Sized.end(), [](const auto& s) { return s.Ppem != 0; }));
}

bool AddFontResourceExW(const std::u16string& path) {
  std::lock_guard lock(RegistryLock());
  const std::string p = ToUtf8(path.data(), path.size());
  EnsureFontConfig();
  if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(p.c_str()))) return false;
  Reg().Names.clear();
  g_namesGeneration.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

}  // namespace plat
