/*
 * Turns a progress value into the placement, turn, scale, opacity and blur of a glyph. Key values,
 * loaded from JSON or added one by one, sit in one list per kind, sorted by key time; key times
 * must therefore be in place before values are added. SetProgress eases the progress and
 * interpolates each list into Values, and ComputeDrawParams then reads Values, so it has to be
 * called after SetProgress. Adding a value marks the chain of active lists as outdated, and the
 * next SetProgress rebuilds it. Named styles are built as temporary animators and handed out as
 * JSON.
 */
#include "text/kvGlyphAnimator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"

namespace qel {
namespace {

constexpr const char* kUnitName = "kvGlyphAnimator";
constexpr double kDegToRad = 0.017453292519943295;
// Numbers of a saved description.
constexpr int32_t kSavedDigits = 5;

// Rows must stay in kind order, because GetGlyphOpInfo indexes by kind - 1. The last column is the
// neutral value: what a kind without keys shows, and what a kind with keys moves to after its last
// key.
const TGlyphOpInfo kGlyphOps[kGlyphOpCount] = {
    {u"pan", u"Pan", kGlyphOpPan, 3, {0, 0, 0}},
    {u"sz", u"Zoom", kGlyphOpZoom, 2, {100, 100, 0}},
    {u"rot", u"Rotate", kGlyphOpRotate, 3, {0, 0, 0}},
    {u"ctr", u"Center", kGlyphOpCenter, 2, {0, 0, 0}},
    {u"op", u"Opacity", kGlyphOpOpacity, 1, {100, 0, 0}},
    {u"blr", u"Blur", kGlyphOpBlur, 1, {0, 0, 0}},
};

const char16_t* const kComponentNames[3] = {u"x", u"y", u"z"};

// At p = 0.5 the curves give 0.25 (easing 1), 0.75 (easing 2) and 0.5 (easing 3, where both halves
// meet).
double Ease(uint8_t easing, double p) {
  switch (easing) {
    case 1:
      return p * p;
    case 2:
      return 1 - (1 - p) * (1 - p);
    case 3:
      return p <= 0.5 ? 2 * p * p : 1 - 2 * (1 - p) * (1 - p);
    default:
      return p;
  }
}

void Lerp(const float* a, const float* b, double f, int32_t components, float* out) {
  QEL_ASSERT(components >= 1 && components <= 3, "Component count out of range");
  for (int32_t i = 0; i < components; ++i) out[i] = static_cast<float>(a[i] + (b[i] - a[i]) * f);
}

// (u, v) turned by the angle: (u cos a + v sin a, v cos a - u sin a).
void Turn(float& u, float& v, double a) {
  const double c = std::cos(a), s = std::sin(a);
  // Both results are computed before either reference is written, since each needs the old u and
  // v.
  const double nu = u * c + v * s, nv = v * c - u * s;
  u = static_cast<float>(nu);
  v = static_cast<float>(nv);
}

// Guards the gStore reference itself; lookups in the store run outside the lock.
std::mutex gStoreLock;
Ref<TGlyphStyleStore> gStore;

}  // namespace

const TGlyphOpInfo& GetGlyphOpInfo(int32_t kind) {
  QEL_ASSERT(kind >= 1 && kind <= kGlyphOpCount, "Glyph parameter kind out of range");
  return kGlyphOps[kind - 1];
}

bool FindGlyphOpByKey(UStringView key, uint8_t& kind) {
  for (const TGlyphOpInfo& op : kGlyphOps)
    if (op.Key == key) {
      kind = op.Kind;
      return true;
    }
  return false;
}

void SetRestPlace(TGlyphDrawParams& params, TPoint position, float opacity) {
  // The reset restores unit axes and a centre of (0, 0), which is what makes X and Y the place of
  // the top-left corner.
  params = TGlyphDrawParams{};
  params.Opacity = opacity;
  params.X = static_cast<float>(position.X);
  params.Y = static_cast<float>(position.Y);
}

// ---- key values -------------------------------------------------------------------------------

void TGlyphParam::SetValue(float x, float y, float z) {
  Value[0] = x;
  Value[1] = y;
  Value[2] = z;
}

void TGlyphParam::Dispose() {
  // A value released from a list that still holds it would leave a dangling entry behind.
  if (List) {
    QEL_ASSERT(ListIndex >= 0 && ListIndex < List->Count && List->Items[ListIndex].get() == this,
               "Glyph key value is not where its list says");
  }
  List = nullptr;
  inherited::Dispose();
}

void TGlyphParamList::Dispose() {
  // Each value leaves the list before the list lets go of it.
  for (int32_t i = Count - 1; i >= 0; --i) {
    // The local reference keeps the value alive until its List is cleared. If it was the last one,
    // the value is disposed at the end of this pass, with no list left to check against.
    Ref<TGlyphParam> item = std::move(Items[i]);
    item->List = nullptr;
  }
  Items.clear();
  Count = 0;
  inherited::Dispose();
}

// ---- animator ---------------------------------------------------------------------------------

TGlyphAnimator::TGlyphAnimator(TJSONItem* description) {
  if (description) LoadFromJSON(description);
  // A description without usable key values also ends up with the default fade.
  if (ParamCount == 0) AddDefaultKey();
}

void TGlyphAnimator::Dispose() {
  ClearParams();
  inherited::Dispose();
}

void TGlyphAnimator::ClearParams() {
  // Active points into these lists without owning them, so it has to be cleared together with
  // them. KeyTimes is left alone here.
  for (auto& list : Lists) list = nullptr;
  Active = nullptr;
  Dirty = false;
  ParamCount = 0;
}

void TGlyphAnimator::AddDefaultKey() {
  KeyTimes.push_back(0);
  // The new value stays 0, so opacity runs from 0 at the start to its neutral 100 at the end.
  AddParam(kGlyphOpOpacity, 0);
}

double TGlyphAnimator::KeyTime(int32_t keyIndex) const {
  if (keyIndex <= 0) return KeyTimes.empty() ? 0.0 : (keyIndex == 0 ? KeyTimes[0] : 0.0);
  if (keyIndex >= static_cast<int32_t>(KeyTimes.size())) return 1.0;
  return KeyTimes[keyIndex];
}

TGlyphParam* TGlyphAnimator::AddParam(int32_t kind, int32_t keyIndex) {
  const TGlyphOpInfo& op = GetGlyphOpInfo(kind);
  Ref<TGlyphParamList>& list = Lists[kind - 1];
  if (!list) {
    list = MakeRef<TGlyphParamList>();
    list->Op = &op;
  }
  auto param = MakeRef<TGlyphParam>();
  param->Owner = this;
  param->KeyIndex = keyIndex;
  param->List = list.get();
  const double time = KeyTime(keyIndex);
  // Walks back past values with a later time, so equal times keep their order of insertion. With
  // key times 0, 0.5 and 1, a value for key 1 lands between those for keys 0 and 2.
  int32_t at = list->Count;
  while (at > 0 && KeyTime(list->Items[at - 1]->KeyIndex) > time) --at;
  list->Items.insert(list->Items.begin() + at, param);
  ++list->Count;
  // The insertion shifted the values behind it, and TGlyphParam::Dispose relies on ListIndex being
  // exact.
  for (int32_t i = at; i < list->Count; ++i) list->Items[i]->ListIndex = i;
  ++ParamCount;
  Dirty = true;
  return param.get();
}

void TGlyphAnimator::LoadFromJSON(TJSONItem* description) {
  ClearParams();
  KeyTimes.clear();
  Easing = static_cast<uint8_t>(JSONAsInteger(JSONFindPath(description, u"sm"), 0));
  GlyphAspect = static_cast<float>(JSONAsFloat(JSONFindPath(description, u"glasp"), 0));
  // Key times are read before "par", because AddParam sorts by them.
  TJSONItem* kf = JSONFindPath(description, u"kf");
  if (JSONItemKind(kf) == jkArray)
    for (int32_t i = 0; i < TJSONList::Count(kf->GetList()); ++i)
      KeyTimes.push_back(JSONAsFloat(TJSONList::GetItem(kf->GetList(), i), 0));
  TJSONItem* par = JSONFindPath(description, u"par");
  if (!JSONCanHoldMembers(par)) return;
  TJSONList* members = par->GetList();
  for (int32_t i = 0; i < TJSONList::Count(members); ++i) {
    TJSONItem* member = TJSONList::GetItem(members, i);
    if (!JSONCanHoldMembers(member)) continue;
    TByteString nameBytes;
    TJSONList::GetName(members, i, nameBytes);
    const UString name = nameBytes.ToUnicode();
    // Splits a member name into key and key index: "rot12" is kind "rot" at key 12, and "sz"
    // without digits means key 0. Names with an unknown key are skipped.
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
    uint8_t kind = 0;
    if (!FindGlyphOpByKey(UStringView(name).substr(0, digits), kind)) continue;
    // A key index too large for 32 bits lies beyond every key time all the same.
    int64_t keyIndex = 0;
    // Clamping after each digit also keeps the 64-bit product from overflowing, however long the
    // number is.
    for (size_t d = digits; d < name.size(); ++d)
      keyIndex = std::min<int64_t>(keyIndex * 10 + (name[d] - u'0'), INT32_MAX);
    const int32_t components = GetGlyphOpInfo(kind).Components;
    float v[3] = {0, 0, 0};
    for (int32_t c = 0; c < components; ++c)
      v[c] = static_cast<float>(JSONAsFloat(JSONFindPath(member, kComponentNames[c]), 0));
    AddParam(kind, static_cast<int32_t>(keyIndex))->SetValue(v[0], v[1], v[2]);
  }
}

bool TGlyphAnimator::LoadFromText(UStringView text) {
  if (text.empty()) return false;
  // The text is parsed before anything is cleared, so a malformed one leaves the animator as it
  // was.
  Ref<TJSONItem> root = ParseJSON(TByteString::FromUnicode(text));
  if (!root) return false;
  LoadFromJSON(root.get());
  return true;
}

Ref<TJSONItem> TGlyphAnimator::SaveToJSON(TGlyphAnimator* animator) {
  if (!animator) return nullptr;
  Ref<TJSONItem> root = NewJSONObject();
  TJSONList* list = root->GetList();
  if (animator->Easing != 0) TJSONList::Add(list, u"sm", NewJSONInteger(animator->Easing));
  if (animator->GlyphAspect > 0)
    TJSONList::Add(list, u"glasp", NewJSONNumber(animator->GlyphAspect, kSavedDigits));
  Ref<TJSONObject> kf = NewJSONArray();
  for (double t : animator->KeyTimes) TJSONList::AddItem(kf->GetList(), NewJSONNumber(t, kSavedDigits));
  TJSONList::Add(list, u"kf", std::move(kf));
  Ref<TJSONObject> par = NewJSONObject();
  for (const auto& kindList : animator->Lists) {
    if (!kindList) continue;
    const TGlyphOpInfo& op = *kindList->Op;
    for (int32_t i = 0; i < kindList->Count; ++i) {
      const TGlyphParam& p = *kindList->Items[i];
      Ref<TJSONObject> value = NewJSONObject();
      // Zero y and z are left out because loading reads a missing component as 0; x is written
      // even when it is 0. A pan of (0, 200, 0) is saved with x and y.
      for (int32_t c = 0; c < op.Components; ++c)
        if (c == 0 || p.Value[c] != 0)
          TJSONList::Add(value->GetList(), kComponentNames[c], NewJSONNumber(p.Value[c], kSavedDigits));
      TJSONList::Add(par->GetList(), UString(op.Key) + IntToText(p.KeyIndex), std::move(value));
    }
  }
  TJSONList::Add(list, u"par", std::move(par));
  return root;
}

void TGlyphAnimator::SetProgress(double p) {
  // Easing applies strictly between 0 and 1; the ends are stored exactly, because later tests
  // compare against them.
  Progress = p <= 0 ? 0 : p >= 1 ? 1 : Ease(Easing, p);
  // Each call starts from the neutral values, so nothing from the previous progress remains in
  // kinds without keys.
  for (const TGlyphOpInfo& op : kGlyphOps)
    for (int32_t c = 0; c < 3; ++c) Values[op.Kind - 1][c] = op.Neutral[c];
  // Rebuilds the chain of non-empty lists. It comes out in reverse kind order, which does not
  // matter, as each list writes its own row of Values.
  if (Dirty) {
    Active = nullptr;
    for (auto& list : Lists)
      if (list && list->Count > 0) {
        list->Next = Active;
        Active = list.get();
      }
    Dirty = false;
  }
  // At either end the glyph is at rest and opacity alone is set, to 0 or 100. Without key values
  // the same line gives a plain fade: progress 0.3 is opacity 30.
  if (Progress <= 0 || Progress >= 1 || !Active) {
    Values[kGlyphOpOpacity - 1][0] = static_cast<float>(Progress * 100);
    return;
  }
  for (TGlyphParamList* list = Active; list; list = list->Next) {
    const TGlyphOpInfo& op = *list->Op;
    float* value = Values[op.Kind - 1];
    // Finds p0, the last key value not later than the progress, and q, the one after it. q stays
    // null past the last key. Up to the first key's time the fraction stays 0, so the first value
    // holds.
    int32_t k = 0;
    const TGlyphParam* p0 = list->Items[0].get();
    const TGlyphParam* q = nullptr;
    double fraction = 0;
    if (Progress > KeyTime(p0->KeyIndex)) {
      while (k + 1 < list->Count) {
        q = list->Items[k + 1].get();
        if (KeyTime(p0->KeyIndex) <= Progress && Progress < KeyTime(q->KeyIndex)) break;
        ++k;
        p0 = q;
        q = nullptr;
      }
      // Past the last key the span runs to time 1 and the target is the neutral value. A single
      // rotate value of -360 at time 0 gives -360 + 360 * 0.25 = -270 at progress 0.25.
      const double span = (q ? KeyTime(q->KeyIndex) : 1.0) - KeyTime(p0->KeyIndex);
      fraction = span > 0 ? (Progress - KeyTime(p0->KeyIndex)) / span : 0;
    }
    if (fraction >= 1) {
      if (q) Lerp(q->Value, q->Value, 0, op.Components, value);
    } else if (fraction > 0) {
      Lerp(p0->Value, q ? q->Value : op.Neutral, fraction, op.Components, value);
    } else {
      Lerp(p0->Value, p0->Value, 0, op.Components, value);
    }
  }
}

// Both paths write every field of out, so a caller can reuse one structure from glyph to glyph.
void TGlyphAnimator::ComputeDrawParams(TGlyphDrawParams& out, TPoint position, TFloatPoint size) const {
  if (Progress <= 0 || Progress >= 1) {
    SetRestPlace(out, position, static_cast<float>(Progress));
    return;
  }
  // Reverse mirrors the x and y of pan and centre and all three turns; depth, zoom, opacity and
  // blur keep their sign.
  const double s = Reverse ? -1 : 1;
  const double w = size.X, h = size.Y;
  // A pan of 100 is half the glyph's size. With GlyphAspect set, the horizontal unit comes from
  // the height, so glyphs of different widths but equal height travel equally far: at height 40
  // and aspect 1, a pan of 200 moves 40 pixels, where a glyph 10 wide would otherwise move 10.
  const double fx = GlyphAspect > 0 ? (h / GlyphAspect) * 0.5 * 0.01 : w * 0.5 * 0.01;
  const double fy = h * 0.5 * 0.01;
  const float* pan = Value(kGlyphOpPan);
  const float* centre = Value(kGlyphOpCenter);
  const float* zoom = Value(kGlyphOpZoom);
  const float* rotate = Value(kGlyphOpRotate);
  out.X = static_cast<float>(pan[0] * fx * s + position.X + w / 2);
  out.Y = static_cast<float>(pan[1] * fy * s + position.Y + h / 2);
  out.Z = static_cast<float>(pan[2] * fy);
  out.CentreX = static_cast<float>(centre[0] * fx * s + w / 2);
  out.CentreY = static_cast<float>(centre[1] * fy * s + h / 2);
  out.XAxis = {static_cast<float>(zoom[0] * 0.01), 0, 0};
  out.YAxis = {0, static_cast<float>(zoom[1] * 0.01), 0};
  // The third component turns in the y-z plane, the second in x-z and the first in x-y, that is,
  // within the picture. Turns do not commute, so this order is part of the result.
  if (rotate[2] != 0) {
    const double a = s * rotate[2] * kDegToRad;
    Turn(out.XAxis.Y, out.XAxis.Z, a);
    Turn(out.YAxis.Y, out.YAxis.Z, a);
  }
  if (rotate[1] != 0) {
    // (x, z) -> (x cos a - z sin a, x sin a + z cos a) is the turn of (x, z) by -a.
    const double a = s * rotate[1] * kDegToRad;
    Turn(out.XAxis.X, out.XAxis.Z, -a);
    Turn(out.YAxis.X, out.YAxis.Z, -a);
  }
  if (rotate[0] != 0) {
    const double a = s * rotate[0] * kDegToRad;
    Turn(out.XAxis.X, out.XAxis.Y, -a);
    Turn(out.YAxis.X, out.YAxis.Y, -a);
  }
  out.Opacity = static_cast<float>(Value(kGlyphOpOpacity)[0] * 0.01);
  out.Blur = Value(kGlyphOpBlur)[0];
}

// ---- glyph styles -----------------------------------------------------------------------------

namespace {

struct TBuiltInStyle {
  UStringView Name;
  uint8_t Easing;
  // Key values at key index 0: kind and value; kind 0 ends the list.
  struct {
    uint8_t Kind;
    float X, Y, Z;
  } Keys[2];
  float GlyphAspect;
};

// Values describe the start of the animation, which then runs to neutral: ZoomOut begins at 200
// percent and shrinks to 100, and SlideUp begins one glyph height further along Y.
const TBuiltInStyle kBuiltInStyles[] = {
    {u"Fade", 0, {}, 0},
    {u"ZoomIn", 2, {{kGlyphOpZoom, 0, 0, 0}}, 0},
    {u"ZoomOut", 2, {{kGlyphOpZoom, 200, 200, 0}}, 0},
    {u"ZoomRotate", 2, {{kGlyphOpZoom, 0, 0, 0}, {kGlyphOpRotate, -360, 0, 0}}, 0},
    {u"SlideUp", 2, {{kGlyphOpPan, 0, 200, 0}}, 0},
    {u"SlideDown", 2, {{kGlyphOpPan, 0, -200, 0}}, 0},
    {u"SlideLeft", 2, {{kGlyphOpPan, 200, 0, 0}}, 1},
    {u"SlideRight", 2, {{kGlyphOpPan, -200, 0, 0}}, 1},
    {u"RotateX", 2, {{kGlyphOpRotate, 0, 0, 90}}, 0},
    {u"RotateY", 2, {{kGlyphOpRotate, 0, 90, 0}}, 0},
};

}  // namespace

UString TGlyphStyleStore::StyleValue(UStringView style, UStringView key) {
  for (int32_t i = 1; i >= 0; --i) {
    TIniList* section = TIniList::FindSection(Documents[i].get(), u"TextGlyphStyle");
    // An empty value counts as missing, so the first document can still supply it.
    const UString value = TIniList::ReadString(TIniList::FindObject(section, style), key, u"");
    if (!value.empty()) return value;
  }
  return UString();
}

void SetGlyphStyleStore(Ref<TGlyphStyleStore> store) {
  std::lock_guard lock(gStoreLock);
  gStore = std::move(store);
}

Ref<TJSONItem> GetGlyphStyle(UStringView name, bool reversed) {
  Ref<TGlyphAnimator> animator;
  for (const TBuiltInStyle& style : kBuiltInStyles) {
    if (style.Name != name) continue;
    // The constructor has already added key time 0 and the opacity key, so each built-in style
    // also fades in, and "Fade" needs no keys of its own.
    animator = MakeRef<TGlyphAnimator>();
    animator->Easing = style.Easing;
    animator->GlyphAspect = style.GlyphAspect;
    for (const auto& key : style.Keys) {
      if (key.Kind == 0) break;
      // Of the built-in styles, just the two zooms react to reversed: ZoomIn then starts at 200 -
      // 0 = 200, as ZoomOut does.
      float x = key.X, y = key.Y;
      // The two zooms are each other's reverse.
      if (reversed && key.Kind == kGlyphOpZoom && (name == u"ZoomIn" || name == u"ZoomOut"))
        x = y = 200 - x;
      animator->AddParam(key.Kind, 0)->SetValue(x, y, key.Z);
    }
    break;
  }
  if (!animator) {
    Ref<TGlyphStyleStore> store;
    {
      // Copying the reference under the lock keeps the store alive during the lookup, even if
      // SetGlyphStyleStore replaces it meanwhile.
      std::lock_guard lock(gStoreLock);
      store = gStore;
    }
    // A non-empty "name" marks the style as present; empty or malformed "data" still makes the
    // result nil.
    if (store && !store->StyleValue(name, u"name").empty()) {
      animator = MakeRef<TGlyphAnimator>();
      animator->Easing = 2;
      if (!animator->LoadFromText(store->StyleValue(name, u"data"))) animator = nullptr;
    }
  }
  return TGlyphAnimator::SaveToJSON(animator.get());
}

}  // namespace qel
