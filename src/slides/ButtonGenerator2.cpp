/*
 * Turns skin descriptions into button faces. LoadFromStream and LoadCustom both end in
 * LoadDescription, which fills the nine rectangles of each state; RenderFace then takes the
 * state's picture, assembles it at the requested width by those rectangles and shifts its colours.
 * The slide host gets here through the two slots that ButtonGeneratorInit fills: one paints a
 * wizard face from JSON, the other finds a producer by skin name and has it render. A producer has
 * to be loaded before it gives a face, and the picture cache exists only from ButtonGeneratorInit
 * to ButtonGeneratorDone.
 */
#include "slides/ButtonGenerator2.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvStringUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "slides/kvBtnWizzard.h"
#include "slides/kvNinePatchUtils.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelValues.h"
#include "text/kvTextProducer.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "ButtonGenerator2";

// Serialises the picture cache, face rendering, skins, faces and producer lists (see the header).
std::recursive_mutex g_buttonLock;

struct TButtonPictureCache {
  std::unordered_map<UString, Ref<TImage>> Pictures;
  // The producer rendering now: its LoadImage serves a miss.
  TButtonProducer* Current = nullptr;
};
std::unique_ptr<TButtonPictureCache> g_pictures;

// A miss asks the rendering producer and keeps its answer, nil included.
Ref<TImage> CachedPicture(const UString& name) {
  auto it = g_pictures->Pictures.find(name);
  if (it != g_pictures->Pictures.end()) return it->second;
  TButtonProducer* producer = g_pictures->Current;
  Ref<TImage> picture = producer && producer->LoadImage ? producer->LoadImage(name) : nullptr;
  g_pictures->Pictures.emplace(name, picture);
  return picture;
}

// Opaque yellow text on opaque blue, so that a slide with a broken skin still draws.
Ref<TImage> ErrorPlaceholder(const UString& text) {
  return RenderPlaceholderText({text}, 0xFFFFFF00u, 0xFF0000FFu, 1.0);
}

// Reads "name,x1,y1,x2,y2", with 0 as the default for each number: "preset_normal,0,0,12,8" gives
// X2 = 12 and Y2 = 8.
TBtnIniString ReadPart(TIniList* section, UStringView key) {
  const TCommaList items = TIniItem::GetCommaList(TIniList::FindKey(section, key), ',');
  TBtnIniString part;
  part.Name = TrimSpaces(items.GetUnicode(0));
  part.X1 = items.GetIntDef(1, 0), part.Y1 = items.GetIntDef(2, 0);
  part.X2 = items.GetIntDef(3, 0), part.Y2 = items.GetIntDef(4, 0);
  return part;
}

// Writes the form that ReadPart takes apart again, so the field order here and there must stay the
// same.
UString RectText(const UString& alias, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return alias + u"," + IntToText(x1) + u"," + IntToText(y1) + u"," + IntToText(x2) + u"," + IntToText(y2);
}

// The picture as straight A8R8G8B8 rows to read from.
Ref<TDirectBitmap> ReadableCopy(TImage* picture) {
  // Nil for a missing or empty picture; RenderLocked answers that with the placeholder.
  TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;
  auto copy = MakeRef<TDirectBitmap>(bitmap->Width, bitmap->Height, pfA8R8G8B8);
  copy->CopyRect({0, 0, bitmap->Width, bitmap->Height}, bitmap, {0, 0});
  return copy;
}

// The cast holds only for 32-bit pixels: both bitmaps that TPartCopy walks are made as pfA8R8G8B8.
TFColorA* Row(TDirectBitmap& b, int32_t y) { return reinterpret_cast<TFColorA*>(b.RowBytes(y)); }

// Copies source rows y1..y2-1 to target rows from ty on. With repeat, source column x1 fills
// target columns tx..tx2-1; otherwise source columns x1..x2-1 go to target columns from tx on.
// Everything is clipped to both bitmaps; the progress method may stop the part after any row.
struct TPartCopy {
  TDirectBitmap& Source;
  TDirectBitmap& Target;
  TButtonProducer& Producer;

  void Run(int32_t y1, int32_t y2, int32_t ty, int32_t x1, int32_t x2, int32_t tx, bool repeat, int32_t tx2) {
    // Only the rows that land in both bitmaps are walked: a skin's rectangle may span the whole
    // integer range, and a row at a time up to it would take billions of steps.
    const int64_t first = std::max({int64_t(y1), int64_t(0), int64_t(y1) - ty});
    // Source row sy lands on target row ty + sy - y1, so the target's bottom edge is source row y1
    // - ty + Target.Height. With y1 = 10, y2 = 20, ty = 15, 40 source rows and 20 target rows, end
    // is min(20, 40, 15), and rows 10 to 14 go to 15 to 19.
    const int64_t end = std::min({int64_t(y2), int64_t(Source.Height), int64_t(y1) - ty + Target.Height});
    for (int64_t sy = first; sy < end; sy++) {
      const TFColorA* s = Row(Source, int32_t(sy));
      TFColorA* t = Row(Target, int32_t(ty + (sy - y1)));
      if (repeat) {
        // A source column outside the picture leaves the target columns as they were.
        if (x1 >= 0 && x1 < Source.Width)
          for (int64_t x = std::max<int64_t>(tx, 0); x < std::min<int64_t>(tx2, Target.Width); x++) t[x] = s[x1];
      } else {
        // The columns are counted in 64 bits, since tx + (sx - x1) could pass the int32 range with
        // a skin's extreme rectangles.
        for (int64_t sx = std::max<int64_t>(x1, 0); sx < std::min<int64_t>(x2, Source.Width); sx++) {
          const int64_t rx = tx + (sx - x1);
          if (rx >= 0 && rx < Target.Width) t[rx] = s[sx];
        }
      }
      bool stop = false;
      // Stopping ends this Run only; RenderLocked goes on to its next part, which asks again after
      // its first row.
      if (Producer.Progress) Producer.Progress(&Producer, stop);
      if (stop) return;
    }
  }
};

Ref<TImage> MakeCustomButton(TQelSlideHost& host, const UString& rest) {
  int32_t state = 0;
  UString json;
  // The host passes the name without its prefix; it is put back because the parser steps over it
  // as the first field.
  ParseCustomButtonName(UString(kCustomButtonPrefix) + rest, state, json);
  TButtonGenerator* generator = host.ButtonGenerator();
  generator->LoadFromJSON(json);
  return generator->Render(state);
}

Ref<TImage> MakeButtonFace(TQelSlideHost& host, const UString& rest) {
  TButtonImageName n;
  ParseButtonImageName(UString(kButtonImagePrefix) + rest, n);
  // Looked up before the lock is taken, so that a lookup that loads a skin does not reach the file
  // accessor while holding it.
  TButtonProducer* producer = host.FindButtonProducer(n.Skin);
  std::lock_guard guard(g_buttonLock);
  if (!producer->Loaded) return nullptr;
  return producer->RenderFace(n.State, producer->IsCustom(), n.Width, n.Hue, n.Saturation, n.Lightness);
}
}  // namespace

// Indexed by TButtonPart, so the order must follow that enum.
const UStringView ButtonPartKeys[bp_Count] = {u"LeftTop",     u"Top",    u"RightTop",   u"Right", u"RightBottom",
                                              u"Bottom",      u"LeftBottom", u"Left",   u"Center"};
const UStringView ButtonStateSections[3] = {u"NormalState", u"HoverState", u"ClickState"};

// ---- names --------------------------------------------------------------------------------------

UString BuildButtonImageName(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness,
                             UStringView skin) {
  // State 1, width 200, no colour shift and skin "blue" give "Button: 1:200:0:0:0:blue".
  UString name(kButtonImagePrefix);
  for (int32_t v : {state, width, hue, saturation, lightness}) name += IntToText(v) + u":";
  return name + UString(skin);
}

void ParseButtonImageName(UStringView name, TButtonImageName& out) {
  // The prefix is skipped by its length and not compared, so the name passed in must begin with
  // it.
  TNameFields fields(name, kButtonImagePrefix.size(), false);
  out.State = fields.NextInt(0);
  out.Width = fields.NextInt(0);
  out.Hue = fields.NextInt(0);
  out.Saturation = fields.NextInt(0);
  out.Lightness = fields.NextInt(0);
  out.Skin = UString(fields.Rest());
}

void ParseCustomButtonName(UStringView name, int32_t& state, UString& json) {
  TNameFields fields(name, 0, false);
  // Steps over "CustomBtn", which makes the state the next field. The JSON is taken as the whole
  // rest because it has colons of its own.
  fields.Next();
  state = fields.NextInt(0);
  json = UString(fields.Rest());
}

// ---- the producer -------------------------------------------------------------------------------

bool TButtonProducer::LoadFromStream(TStream& stream, const UString& name) {
  // Parsed into a local document before the lock is taken, so an unreadable stream leaves the
  // producer's name and skin unchanged.
  auto ini = MakeRef<TIniFile>();
  if (!ini->LoadFromStream(stream)) return false;
  std::lock_guard guard(g_buttonLock);
  Name = name;
  LoadDescription(ini.get());
  return true;
}

void TButtonProducer::LoadCustom(UStringView json, TFileAccessor* accessor) {
  // This generator only supplies the content rectangles; the painted faces come from the accessor.
  auto generator = MakeRef<TButtonGenerator>();
  generator->LoadFromJSON(json);
  static constexpr UStringView kAliases[3] = {u"preset_normal", u"preset_hover", u"preset_click"};
  auto ini = MakeRef<TIniFile>();
  std::array<Ref<TImage>, 3> faces;
  // The faces come through the accessor before the lock is taken (see the header).
  for (int32_t i = 0; i < 3; i++) {
    faces[size_t(i)] =
        TFileAccessor::GetImage(accessor, UString(kCustomButtonPrefix) + IntToText(i) + u":" + UString(json));
    // A face that could not be made counts as 0 by 0. If it is the normal one, SkinWidth becomes 0
    // and RenderLocked gives the placeholder for every state.
    const TPoint size = faces[size_t(i)] ? faces[size_t(i)]->Params.Size : TPoint{0, 0};
    const int32_t W = size.X, H = size.Y;
    const TRect c = generator->GetContentRect(i);
    const int32_t L = c.Left, T = c.Top, R = c.Right, B = c.Bottom;
    TIniList* section = TIniList::ForceSection(ini.get(), ButtonStateSections[i]);
    const UString alias(kAliases[i]);
    // The content rectangle's edges cut the face into nine parts, listed in TButtonPart order. A
    // 60 by 30 face with content 10,8,50,22 has Right = 50,8,60,22 and Bottom = 10,22,50,30, from
    // which LoadDescription reads the skin size 60 by 30.
    const int32_t rects[bp_Count][4] = {{0, 0, L, T}, {L, 0, R, T}, {R, 0, W, T}, {R, T, W, B}, {R, B, W, H},
                                        {L, B, R, H}, {0, B, L, H}, {0, T, L, B}, {L, T, R, B}};
    for (int32_t k = 0; k < bp_Count; k++)
      TIniList::WriteString(section, ButtonPartKeys[k], RectText(alias, rects[k][0], rects[k][1], rects[k][2], rects[k][3]));
  }
  TIniList* text = TIniList::ForceSection(ini.get(), u"TextParams");
  TIniList::WriteString(text, u"Color", u"0,0,0");
  TIniList::WriteString(text, u"BtnOffset", u"50");
  TIniList::WriteString(text, u"BtnMinWidth", u"100");
  TIniList::WriteString(text, u"Filtering", u"Default");
  // Name, faces and rectangles change under one hold of the lock, so no rendering thread pairs new
  // faces with old rectangles.
  std::lock_guard guard(g_buttonLock);
  // The prefix in the name is what IsCustom tests, and through it MakeButtonFace chooses the
  // nine-patch drawing.
  Name = UString(kCustomButtonPrefix) + UString(json);
  Faces = std::move(faces);
  LoadDescription(ini.get());
}

void TButtonProducer::LoadDescription(TIniList* ini) {
  QEL_ASSERT(ini, "");
  // Both loaders already hold this lock when they call; that works because the mutex is recursive.
  std::lock_guard guard(g_buttonLock);
  for (int32_t s = 0; s < 3; s++) {
    TIniList* section = TIniList::FindSection(ini, ButtonStateSections[s]);
    for (int32_t k = 0; k < bp_Count; k++) Parts[size_t(s)][size_t(k)] = ReadPart(section, ButtonPartKeys[k]);
  }
  TIniList* text = TIniList::FindSection(ini, u"TextParams");
  ReadIniFColor(TextColor, TIniList::FindKey(text, u"Color"), TFColor{0, 0, 0});
  BtnOffset = float(TIniItem::GetFloat(TIniList::FindKey(text, u"BtnOffset"), 0.0));
  BtnMinWidth = float(TIniItem::GetFloat(TIniList::FindKey(text, u"BtnMinWidth"), 0.0));
  Filtering = uint8_t(TIniItem::GetEnum(TIniList::FindKey(text, u"Filtering"), {u"Nearest", u"Bilinear", u"Default"},
                                        true, 2));
  // The skin's size is read off the normal state alone, yet RenderLocked demands exactly this size
  // of the pictures of all three states.
  SkinWidth = Parts[0][bp_Right].X2;
  SkinHeight = Parts[0][bp_Bottom].Y2;
  Loaded = true;
}

TButtonSkinInfo TButtonProducer::Info() {
  std::lock_guard guard(g_buttonLock);
  return {TextColor, BtnOffset, BtnMinWidth, Filtering, SkinWidth, SkinHeight, Loaded};
}

Ref<TImage> TButtonProducer::RenderFace(int32_t state, bool custom, int32_t width, int32_t hue, int32_t saturation,
                                        int32_t lightness) {
  std::lock_guard guard(g_buttonLock);
  // Without the cache even a wizard skin, whose faces need no lookup, gets the placeholder.
  if (!g_pictures) return ErrorPlaceholder(u"FileOpenError");
  // The previous producer is put back afterwards, so a LoadImage that renders another face on this
  // thread does not leave the outer rendering with the wrong producer.
  TButtonProducer* previous = std::exchange(g_pictures->Current, this);
  Ref<TImage> face = RenderLocked(state, custom, width, hue, saturation, lightness);
  g_pictures->Current = previous;
  return face;
}

// Needs g_buttonLock held and g_pictures made. Bad skins end in a placeholder and refused sizes in
// nil, both before the face is allocated.
Ref<TImage> TButtonProducer::RenderLocked(int32_t state, bool custom, int32_t width, int32_t hue,
                                          int32_t saturation, int32_t lightness) {
  // A state other than 1 or 2 draws the normal face.
  const size_t s = state == 1 ? 1 : state == 2 ? 2 : 0;
  const TButtonParts& p = Parts[s];
  // Rectangles come from a show: their differences may pass the int32 range, so the margins are
  // held to it (every copy is clipped to both bitmaps anyway).
  auto held = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
  const int32_t left = p[bp_Left].X2, top = p[bp_Top].Y2;
  const int32_t rightW = held(int64_t(p[bp_Right].X2) - p[bp_Right].X1);
  const int32_t bottomH = held(int64_t(p[bp_Bottom].Y2) - p[bp_Bottom].Y1);
  // R and B are where the right and bottom margins begin in the target: width 200 with a right
  // margin of 10 gives R = 190, skin height 30 with a bottom margin of 8 gives B = 22.
  const int32_t R = held(int64_t(width) - rightW), B = held(int64_t(SkinHeight) - bottomH);
  const UString& center = p[bp_Center].Name;
  if (SkinWidth < 1 || SkinHeight < 1) return ErrorPlaceholder(u"Incorrect Image: " + center);
  // Both sizes come from a show (the name's width, the skin's rectangles): check before allocating.
  if (!GeneratedSizeAllowed(width, SkinHeight)) return nullptr;

  // All nine parts are cut from the one picture the centre part names. The skin name in front
  // keeps equal picture names of different skins apart in the cache.
  Ref<TImage> picture = custom && Faces[s] ? Faces[s] : CachedPicture(Name + u"\\" + center);
  const bool rightSize = picture && picture->Params.Size == TPoint{SkinWidth, SkinHeight};
  Ref<TDirectBitmap> source = rightSize ? ReadableCopy(picture.get()) : nullptr;
  if (!source) return ErrorPlaceholder(u"Incorrect Image: " + center);

  Ref<TSysDirectWrapper> face = CreateDirectSysBitmap(width, SkinHeight, pfA8R8G8B8);
  TDirectBitmap& target = *face->Source;
  if (custom) {
    T9Patch patch;
    // The patch is described by the four margins, so the corner rectangles play no part in a
    // wizard face.
    SetNinePatchFull(patch, source.get(), left, top, rightW, bottomH);
    Draw9PatchToBitmap(&target, patch);
    Clear9Patch(patch);
  } else {
    // Preset faces stretch sideways only, repeating one source column across the middle.
    TPartCopy copy{*source, target, *this};
    const TBtnIniString &c = p[bp_Center], &t = p[bp_Top], &b = p[bp_Bottom], &l = p[bp_Left], &r = p[bp_Right];
    const TBtnIniString &lt = p[bp_LeftTop], &rt = p[bp_RightTop], &rb = p[bp_RightBottom], &lb = p[bp_LeftBottom];
    // Order matters: middle strips first, then the sides, then the corners, so that at a width too
    // small for both margins the corners end up on top. With left = 10 and R = 190 the strips fill
    // columns 10 to 189.
    copy.Run(top, B, top, c.X1, 0, left, true, R);
    copy.Run(t.Y1, t.Y2, t.Y1, t.X1, 0, left, true, R);
    copy.Run(b.Y1, b.Y2, B, b.X1, 0, left, true, R);
    // Side rows keep their source position, top to B, because the face is exactly as high as the
    // skin.
    copy.Run(top, B, top, l.X1, l.X2, l.X1, false, 0);
    copy.Run(top, B, top, r.X1, r.X2, R, false, 0);
    copy.Run(lt.Y1, lt.Y2, lt.Y1, lt.X1, lt.X2, lt.X1, false, 0);
    copy.Run(rt.Y1, rt.Y2, rt.Y1, rt.X1, rt.X2, R, false, 0);
    copy.Run(rb.Y1, rb.Y2, B, rb.X1, rb.X2, R, false, 0);
    copy.Run(lb.Y1, lb.Y2, B, lb.X1, lb.X2, lb.X1, false, 0);
  }
  if (hue != 0 || saturation != 0 || lightness != 0)
    AdjustHSL(face.get(), {0, 0, width, SkinHeight}, hue, saturation, lightness);
  return ImageFromBitmap(Ref<TBitmap>(std::move(face)),
                         BuildButtonImageName(state, width, hue, saturation, lightness, Name));
}

// ---- the producers of a show --------------------------------------------------------------------

TButtonProducer* TButtonProducerHost::GetProducer(UStringView name) {
  std::lock_guard guard(g_buttonLock);
  for (auto it = Producers.rbegin(); it != Producers.rend(); ++it)
    if ((*it)->Name == name) return it->get();
  Ref<TButtonProducer> made = MakeRef<TButtonProducer>();
  made->Name = UString(name);
  // A later change of the host's LoadImage or Progress does not reach producers already made.
  made->LoadImage = LoadImage;
  made->Progress = Progress;
  Producers.push_back(std::move(made));
  // The pointer survives growth of the list, since the vector holds references and not the
  // producers themselves.
  return Producers.back().get();
}

int32_t TButtonProducerHost::Count() {
  std::lock_guard guard(g_buttonLock);
  return int32_t(Producers.size());
}

// ---- the picture cache --------------------------------------------------------------------------

bool ButtonPictureCacheExists() {
  std::lock_guard guard(g_buttonLock);
  return g_pictures != nullptr;
}

void ButtonGeneratorInit() {
  {
    std::lock_guard guard(g_buttonLock);
    g_pictures = std::make_unique<TButtonPictureCache>();
  }
  // The slots open only once the cache exists; ButtonGeneratorDone goes the other way round and
  // closes them before dropping it.
  NamedImageGenerators[nik_CustomButton] = &MakeCustomButton;
  NamedImageGenerators[nik_Button] = &MakeButtonFace;
}

void ButtonGeneratorDone() {
  NamedImageGenerators[nik_CustomButton] = nullptr;
  NamedImageGenerators[nik_Button] = nullptr;
  std::lock_guard guard(g_buttonLock);
  // A request that had already passed its slot finds no cache in RenderFace and gets the
  // placeholder.
  g_pictures.reset();
}

}  // namespace qel
