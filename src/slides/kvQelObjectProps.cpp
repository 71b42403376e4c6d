/*
 * Turns the key points of a slide object into its current parameter values at a given time.
 * Reading builds a record per block, with key frames sorted by time and child records matched by
 * GUID so that a re-read keeps them. Each key frame caches its values and modifiers; evaluation
 * moves one cursor per parameter group to the surrounding key frames, lets modifiers reshape the
 * fractions, interpolates into Values and then lets modifiers reshape single values.
 * ObjectPropsInit must run first, because path parsing and value caching depend on the tables it
 * derives. A change counter tells evaluation when cursors and modifier ranges must be rebuilt.
 */
#include "slides/kvQelObjectProps.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvQelObjectProps";

// Only the start-up check reads it: each name must parse back to its own code.
constexpr std::u16string_view kTypeNames[12] = {u"",      u"Frame",  u"Box",   u"Splitter", u"Image",       u"",
                                                u"Text",  u"Button", u"Video", u"ViewPort", u"MaskStencil", u"MaskContent"};

// Derived from KeyFrameParams once by ObjectPropsInit; ParseParamPath, CacheValues and SetValue
// look up row ranges and pairs here.
TKeyFrameTables Tables;

// For these types Read clears the group mask and SetValue does nothing, so their rows stay at the
// table defaults.
bool NoKeyFrameValues(TQelObjectType type) {
  return type == qot_Splitter || type == qot_MaskStencil || type == qot_MaskContent;
}

bool SameCI(UStringView a, UStringView b) { return TByteString::FromUnicode(a).CompareUnicodeCI(b) == 0; }

// The group's name of a path's part before its last dot, -1 when none matches.
int32_t GroupOfName(UStringView name) {
  for (int32_t g = 0; g < kKeyFrameGroupCount; g++)
    if (SameCI(name, KeyFrameGroupNames[g])) return g;
  return -1;
}

// The decimal integer before the first "." of a "Time" value; 0 when it is not a number.
double KeyPointTime(const TIniItem* item) {
  const TByteString value = TIniItem::GetValueBytes(item);
  int32_t end = 0;
  while (end < value.Length() && value.ByteAt(end) != '.') end++;
  return value.ToIntDef(0, 0, end);
}

}  // namespace

// While this is nil, "Mod" blocks are skipped unless an old modifier can be reused for them.
TModifierFactory ModifierFactory = nullptr;

// ---- type codes ---------------------------------------------------------------------------------

TQelObjectType ParseObjectType(const TByteString& name) {
  if (name.IsEmpty() || name.ByteAt(0) >= 128) return qot_Unknown;
  auto is = [&name](UStringView text) { return name.CompareUnicodeCI(text) == 0; };
  // Setting bit 0x20 lowers an ASCII letter, so "Box" and "box" reach the same case; the
  // comparison of the whole name still decides.
  switch (name.ByteAt(0) | 0x20) {
    case 'a': return is(u"AniImage") ? qot_AniImage : qot_Unknown;
    case 'b': return is(u"Box") ? qot_Box : is(u"Button") ? qot_Button : qot_Unknown;
    case 'f': return is(u"Frame") ? qot_Frame : qot_Unknown;
    case 'i': return is(u"Image") ? qot_StaticImage : qot_Unknown;
    case 'm': return is(u"MaskStencil") ? qot_MaskStencil : is(u"MaskContent") ? qot_MaskContent : qot_Unknown;
    case 's': return is(u"Splitter") ? qot_Splitter : qot_Unknown;
    case 't': return is(u"Text") ? qot_Text : qot_Unknown;
    case 'v': return is(u"Video") ? qot_Video : is(u"Viewport") ? qot_MaskRoot : qot_Unknown;
  }
  return qot_Unknown;
}

TQelObjectType ParseObjectTypeText(UStringView name) { return ParseObjectType(TByteString::FromUnicode(name)); }

// ---- the parameter table ------------------------------------------------------------------------

const TKeyFrameParam KeyFrameParams[kKeyFrameParamCount] = {
    {0, 0, u"Opacity", u"Opacity", 0, 0.01, 100},     {1, 1, u"Pos.X", u"Position", 0, 0.01, 0},
    {1, 2, u"Pos.Y", u"", 1, 0.01, 0},                {1, 3, u"Pos.Z", u"ZPos", 0, 0.01, 0},
    {2, 4, u"Scale.X", u"ScaleX", 0, 0.01, 100},      {2, 5, u"Scale.Y", u"ScaleY", 0, 0.01, 100},
    {3, 6, u"Angle", u"Angle", 0, 1.0 / 360, 0},      {3, 7, u"Angle.X", u"AngleX", 0, 1.0 / 360, 0},
    {3, 8, u"Angle.Y", u"AngleY", 0, 1.0 / 360, 0},   {4, 9, u"Center.X", u"CenterPos", 0, 0.01, 0},
    {4, 10, u"Center.Y", u"", 1, 0.01, 0},            {5, 11, u"Blur", u"Blur", 0, 0.01, 0},
    {5, 12, u"Blur.Dir", u"BlurDir", 0, 0.01, 0},     {5, 13, u"Blur.Bokeh", u"Bokeh", 0, 0.01, 0},
    {7, 14, u"Frame.S", u"Zoom", 0, 0.01, 100},       {7, 15, u"Frame.X", u"OffsX", 0, 0.01, 0},
    {7, 16, u"Frame.Y", u"OffsY", 0, 0.01, 0},
};

const std::u16string_view KeyFrameGroupNames[kKeyFrameGroupCount] = {u"Opacity", u"Pos",  u"Scale", u"Angle",
                                                                      u"Center",  u"Blur", u"Color", u"Frame"};

// Checks the table and derives each group's half-open row range and the pairs stored as one comma
// list. A row with PairOffset 1 has no key of its own and shares the key of the row before it:
// Pos.Y in row 2 gets base row 1 and pair 0, Center.Y in row 10 gets base row 9 and pair 1. A
// group without rows, such as Color, keeps the empty range 0 to 0.
void CheckKeyFrameParams(std::span<const TKeyFrameParam> table, TKeyFrameTables& out) {
  for (int32_t g = 0; g < kKeyFrameGroupCount; g++) out.GroupFirst[g] = out.GroupEnd[g] = 0;
  bool seen[kKeyFrameGroupCount] = {};
  int32_t pairs = 0;
  QEL_ASSERT(table.size() == size_t(kKeyFrameParamCount), "Invalid qel keyframe param index");
  for (int32_t r = 0; r < int32_t(table.size()); r++) {
    const TKeyFrameParam& p = table[size_t(r)];
    QEL_ASSERT(p.Index == r, "Invalid qel keyframe param index");
    QEL_ASSERT(p.Multiplier != 0, "Invalid keyframe Value multiplier");
    QEL_ASSERT(p.Group >= 0 && p.Group < kKeyFrameGroupCount, "Invalid Group Range");
    // A group's rows are one run: a row joining a group must follow its last row.
    if (!seen[p.Group]) {
      seen[p.Group] = true;
      out.GroupFirst[p.Group] = r;
    } else {
      QEL_ASSERT(out.GroupEnd[p.Group] == r, "Invalid Group Range");
    }
    out.GroupEnd[p.Group] = r + 1;
    out.PairBase[r] = -1;
    out.PairNumber[r] = -1;
    if (p.PairOffset == 1) {
      QEL_ASSERT(r > 0 && p.IniKey.empty() && !table[size_t(r) - 1].IniKey.empty() &&
                     table[size_t(r) - 1].PairOffset == 0 && table[size_t(r) - 1].Group == p.Group && pairs < 2,
                 "Invalid Group Range");
      out.PairBase[r - 1] = out.PairBase[r] = r - 1;
      out.PairNumber[r - 1] = out.PairNumber[r] = pairs;
      out.PairBaseRow[pairs++] = r - 1;
    } else {
      QEL_ASSERT(p.PairOffset == 0 && !p.IniKey.empty(), "Invalid Group Range");
    }
  }
  // TQelKeyFrame::Read fills PairLists[0] from "Position" and PairLists[1] from "CenterPos", so
  // the number of pairs and their order in the table must agree with it.
  QEL_ASSERT(pairs == 2, "Invalid Group Range");
}

const TKeyFrameTables& KeyFrameTables() { return Tables; }

void ObjectPropsInit() {
  CheckKeyFrameParams(KeyFrameParams, Tables);
  for (int32_t code = 0; code < 12; code++)
    if (!kTypeNames[code].empty())
      QEL_ASSERT(ParseObjectTypeText(kTypeNames[code]) == code, "Invalid object type name table");
}

// Splits a path at its last dot. "Pos.X" gives group 1 and row 1; "Pos.t" gives group 1 with
// isTime set and row -1; "Pos." gives group 1 with row -1 and no time; "Opacity" gives group 0 and
// row 0. A bare "Pos" gives -1, because the group exists but no row has that name.
int32_t ParseParamPath(UStringView text, int32_t& row, bool& isTime) {
  row = -1;
  isTime = false;
  // Without a dot the whole text is both the group's name and the row's ("Opacity", "Angle").
  const size_t dot = text.rfind(u'.');
  const int32_t group = GroupOfName(text.substr(0, dot));
  if (group < 0) return -1;
  if (dot != UStringView::npos) {
    const UStringView rest = text.substr(dot + 1);
    if (rest.empty()) return group;
    if (rest.size() == 1 && (rest[0] == u't' || rest[0] == u'T')) {
      isTime = true;
      return group;
    }
  }
  for (int32_t r = Tables.GroupFirst[group]; r < Tables.GroupEnd[group]; r++)
    if (SameCI(text, KeyFrameParams[r].ExprName)) {
      row = r;
      return group;
    }
  return -1;
}

// ---- key frames ---------------------------------------------------------------------------------

void TQelKeyFrame::Dispose() {
  // Modifiers and filters refer to blocks under Node without owning them, so they are released
  // before it.
  Modifiers.clear();
  Filters.reset();
  Node.reset();
  Owner = nullptr;
  inherited::Dispose();
}

// Owner must be set first, with its type and timing already current: the type limits the groups
// and the timing fixes the origin of Time. Group mask and pair lists have to be complete before
// CacheValues runs at the end.
void TQelKeyFrame::Read(TIniObject& node) {
  Node = Ref<TIniObject>::Share(&node);
  Smoothness = 0;
  const TQelObjectType type = Owner ? Owner->TypeCode : qot_Unknown;
  if (NoKeyFrameValues(type)) {
    GroupMask = 0;
  } else {
    // A missing "grps" means that all eight groups are defined. The switch then removes the groups
    // that the object's type does not animate.
    GroupMask = TIniItem::GetInt(TIniList::FindKey(&node, u"grps"), 255);
    switch (type) {
      case qot_Frame:
      case qot_Box:
      case qot_AniImage:
      case qot_Text:
      case qot_Button:
      case qot_MaskRoot: GroupMask &= ~(1 << kGroupFrame); break;
      case qot_StaticImage:
      case qot_Video: break;
      default: GroupMask &= ~(1 << kGroupColor | 1 << kGroupFrame); break;
    }
  }
  TIniItem* origin = TIniList::FindKey(&node, u"Origin");
  Origin = TKeyFrameOrigin(
      TIniItem::GetEnum(origin, {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin", u"SlideEnd"}, true, SlideBegin));
  const TSlideTiming timing = Owner ? Owner->Timing : TSlideTiming{};
  // The order matches the names passed to GetEnum, since Origin is the index. With a slide of 5000
  // and NextEffect 1000, "NextEffectBegin" starts at 4000, so a Time of -200 lands on 3800.
  const double originTimes[4] = {0, double(timing.PrevEffect), double(timing.SlideDuration) - timing.NextEffect,
                                 double(timing.SlideDuration)};
  Time = KeyPointTime(TIniList::FindKey(&node, u"Time")) + originTimes[Origin];
  PairLists[0] = TIniItem::GetCommaList(TIniList::ForceKey(&node, u"Position"), ',');
  PairLists[1] = TIniItem::GetCommaList(TIniList::ForceKey(&node, u"CenterPos"), ',');
  ReadModifiers(node);
  ReadFilterChain(Filters, node);
  CacheValues();
}

// Rebuilds the modifiers in block order, taking over an old one when it has the same level and
// slot and accepts the block. That spares compiling an unchanged formula again. Both masks are
// rebuilt along with the list and let evaluation pass over key frames that have nothing to apply.
void TQelKeyFrame::ReadModifiers(TIniObject& node) {
  std::vector<Ref<TKeyFrameModifier>> old = std::move(Modifiers);
  Modifiers.clear();
  GroupModMask = 0;
  ParamModMask = 0;
  for (TIniObject* block = TIniList::FirstObject(&node); block; block = TIniList::NextObject(&node, block)) {
    if (block->Value.CompareUnicodeCI(u"Mod") != 0) continue;  // "Filter" blocks: colour filters
    int32_t row;
    bool isTime;
    const int32_t group = ParseParamPath(TIniList::ReadString(block, u"dst", u""), row, isTime);
    if (group < 0) continue;
    const bool groupLevel = row < 0;
    const int32_t slot = groupLevel ? group : row;
    Ref<TKeyFrameModifier> mod;
    // A reused modifier is moved out and leaves a nil entry, so two equal blocks cannot share one
    // modifier.
    for (Ref<TKeyFrameModifier>& was : old)
      if (was && was->GroupLevel == groupLevel && was->Slot == slot && was->Accepts(*block)) {
        mod = std::move(was);
        break;
      }
    if (!mod && ModifierFactory && Owner) mod = ModifierFactory(*Owner, *block);
    if (!mod) continue;
    // These fields must be set before ReadBlock, because reading the parameters depends on
    // TimeFlag and GroupLevel.
    mod->TimeFlag = isTime;
    mod->GroupLevel = groupLevel;
    // A modifier of a whole group has no number to transform; Evaluate passes it the group's state
    // through SetGroupState instead.
    mod->ApplyToValue = !groupLevel || isTime;
    mod->Slot = slot;
    if (!mod->ReadBlock(*block)) continue;
    // Disabled modifiers set their bit too; the Disabled flag is tested when modifiers are
    // applied.
    if (groupLevel)
      GroupModMask |= uint8_t(1 << group);
    else
      ParamModMask |= 1u << row;
    // "Smooth" is a percentage: 50 gives a Smoothness of 0.5, which Interpolate uses to bend the
    // path of Pos. When several such blocks are enabled, the last one wins.
    if (groupLevel && !mod->Disabled && TIniList::ReadString(block, u"fn", u"") == u"smooth")
      Smoothness = float(TIniItem::GetInt(TIniList::FindKey(block, u"Smooth"), 0) / 100.0);
    Modifiers.push_back(std::move(mod));
  }
}

// Fills Values from the block's text so that evaluation parses nothing. A row whose group is not
// in the mask gets the table default, and so does a pair member missing from its list: with
// "Position" set to "25", Pos.X is 25 and Pos.Y stays 0.
void TQelKeyFrame::CacheValues() {
  for (int32_t r = 0; r < kKeyFrameParamCount; r++) {
    const TKeyFrameParam& p = KeyFrameParams[r];
    float v = p.Default;
    if (HasGroup(p.Group)) {
      const int32_t pair = Tables.PairNumber[r];
      if (pair < 0) {
        v = float(TIniItem::GetFloat(TIniList::FindKey(Node.get(), p.IniKey), p.Default));
      } else if (PairLists[pair].Count() > p.PairOffset) {
        v = float(PairLists[pair].GetFloatDef(p.PairOffset, 0));
      }
    }
    Values[r] = v;
  }
}

// The value is filled in even when the result is false; false means that this key frame does not
// define the row's group and the value is the default.
bool TQelKeyFrame::GetValue(int32_t row, float& value) const {
  value = Values[row];
  return HasGroup(KeyFrameParams[row].Group);
}

// Writes the value to the block first and then refreshes the cached copies from it, so text and
// cache agree before the owner is told.
void TQelKeyFrame::SetValue(int32_t row, double value) {
  QEL_ASSERT(row >= 0 && row < kKeyFrameParamCount, "TQelKeyFrame.SetValue: row out of range");
  if (!Node || (Owner && NoKeyFrameValues(Owner->TypeCode))) return;
  const TKeyFrameParam& p = KeyFrameParams[row];
  const int32_t pair = Tables.PairNumber[row];
  if (pair < 0) {
    TIniItem::SetString(TIniList::ForceKey(Node.get(), p.IniKey), FloatToTextTrim(value, 6));
  } else {
    const TKeyFrameParam& base = KeyFrameParams[Tables.PairBaseRow[pair]];
    const TCommaList& list = PairLists[pair];
    UString text;
    // The other members of the list are written back as they were, including extra ones: setting
    // Pos.Y to 5 when "Position" is "10" gives "10,5".
    const int32_t count = std::max(list.Count(), p.PairOffset + 1);
    for (int32_t i = 0; i < count; i++) {
      if (i > 0) text += u',';
      text += i == p.PairOffset ? FloatToTextTrim(value, 16) : list.GetUnicode(i);
    }
    TIniItem* key = TIniList::ForceKey(Node.get(), base.IniKey);
    TIniItem::SetString(key, text);
    // CacheValues reads pairs from this list and not from the key, so the list must be parsed
    // again after the write.
    PairLists[pair] = TIniItem::GetCommaList(key, ',');
  }
  // Without the group's bit CacheValues would ignore the new value and return the default.
  GroupMask |= 1 << p.Group;
  TIniItem::SetInt(TIniList::ForceKey(Node.get(), u"grps"), GroupMask);
  CacheValues();
  if (Owner) Owner->KeyFramesChanged();
}

// ---- the record ---------------------------------------------------------------------------------

void TQelObjectProps::Dispose() {
  Object.reset();
  // Parent and Owner are plain pointers, and a child or key frame may be held elsewhere, so the
  // links are cut before the references are dropped.
  for (Ref<TQelObjectProps>& child : Children)
    if (child) child->Parent = nullptr;
  Children.clear();
  for (Ref<TQelKeyFrame>& k : KeyFrames) k->Owner = nullptr;
  KeyFrames.clear();
  inherited::Dispose();
}

void TQelObjectProps::DetermineType() {
  TypeCode = Node && Node->Is<TIniObject>() ? ParseObjectType(Node->Value) : qot_Unknown;
  // An "Image" block counts as animated only through this switch; the type name alone gives a
  // static image.
  if (TypeCode == qot_StaticImage && TIniList::ReadBool(Node, u"AnimEnable", false)) TypeCode = qot_AniImage;
}

// Rebuilds the record from its block but reuses existing key frames and children where it can. The
// type and timing are set before the key points are read, because key frames take both from their
// owner. Times come from the block again, so scaling done by Retime is undone.
void TQelObjectProps::Read(TIniList& node, const TSlideTiming& timing) {
  Node = &node;
  Timing = timing;
  Name = node.Name();
  DetermineType();
  TimeScale = 1;
  DeltaTimes[0] = TIniItem::GetFloat(TIniList::FindKey(&node, u"DeltaTime1"), 0);
  DeltaTimes[1] = TIniItem::GetFloat(TIniList::FindKey(&node, u"DeltaTime2"), 0);
  TreeNode = TIniItem::GetInt(TIniList::FindKey(&node, u"TreeNode"), 1);

  // Key points first, by position, so that children read below see nothing of them.
  size_t keyCount = 0;
  bool outOfOrder = false;
  for (TIniObject* block = TIniList::FirstObject(&node); block; block = TIniList::NextObject(&node, block)) {
    if (block->Value.CompareUnicodeCI(u"KeyPoint") != 0) continue;
    // Key frames are reused by position, whichever block they held before; Read replaces their
    // contents.
    if (keyCount == KeyFrames.size()) KeyFrames.push_back(MakeRef<TQelKeyFrame>());
    TQelKeyFrame& k = *KeyFrames[keyCount];
    k.Owner = this;
    k.Index = int32_t(keyCount);
    k.Read(*block);
    if (keyCount > 0 && k.Time < KeyFrames[keyCount - 1]->Time) outOfOrder = true;
    keyCount++;
  }
  // Surplus key frames may live on elsewhere, and the variables in their modifiers' programs hold
  // uncounted pointers to this record, so the modifiers are cleared here.
  for (size_t i = keyCount; i < KeyFrames.size(); i++) {
    KeyFrames[i]->Modifiers.clear();
    KeyFrames[i]->Filters.reset();
    KeyFrames[i]->Owner = nullptr;
  }
  KeyFrames.resize(keyCount);
  ReadChildren(node, timing);
  if (outOfOrder) SortKeyFrames();

  // Differing from EvaluationStamp makes the Evaluate call below treat everything as changed.
  ChangeCounter = 1;
  Committed = 0;
  EvaluationStamp = 0;
  ResetCursors();
  RecomputeModifierRanges();
  // Evaluate leaves Values alone when there are no key frames, so the defaults set here are then
  // the final result.
  for (int32_t r = 0; r < kKeyFrameParamCount; r++)
    Values[r] = KeyFrames.empty() ? KeyFrameParams[r].Default : KeyFrames[0]->Value(r);
  LastTime = -1;
  // Children are not visited, since each has already evaluated itself in its own Read.
  Evaluate(0, false);
}

// Matches child blocks to existing records by GUID, so that objects keep their identity when
// blocks are inserted, removed or moved. While the order is unchanged, a comparison with the
// record at the same position is enough. From the first mismatch on, the remaining records move to
// spare and are searched there.
void TQelObjectProps::ReadChildren(TIniList& node, const TSlideTiming& timing) {
  std::vector<Ref<TQelObjectProps>> spare;
  size_t spareFrom = 0;  // entries before it were matched in place
  std::vector<int32_t> hash;  // chain links (index + 1) then buckets; built once on demand
  uint32_t mask = 0;
  size_t count = 0;
  for (TIniObject* block = TIniList::FirstObject(&node); block; block = TIniList::NextObject(&node, block)) {
    if (block->Value.CompareUnicodeCI(u"KeyPoint") == 0) continue;
    TIniItem* key = TIniList::ForceKey(block, u"GUID");
    // A block without a GUID gets one, as filters do, so that a re-read finds it again.
    if (TIniItem::GetValueBytes(key).IsEmpty()) {
      TGUID guid;
      NewGUID(guid);
      TIniItem::SetString(key, GUIDToText(guid));
    }
    const TByteString guid = TIniItem::GetValueBytes(key);
    Ref<TQelObjectProps> child;
    if (spare.empty() && count < Children.size() && Children[count]->GUID == guid) {
      child = Children[count];
    } else {
      if (spare.empty() && count < Children.size()) {
        // The first mismatch: the unmatched rest is looked up by GUID from here on.
        spare.assign(Children.begin() + ptrdiff_t(count), Children.end());
        Children.resize(count);
        spareFrom = 0;
      }
      int32_t found = -1;
      // Up to three leftovers are compared one by one; a larger set gets the hash index.
      if (spare.size() - spareFrom <= 3) {
        for (size_t i = spareFrom; i < spare.size(); i++)
          if (spare[i] && spare[i]->GUID == guid) {
            found = int32_t(i);
            break;
          }
      } else {
        if (hash.empty()) {
          // Buckets are a power of two, whatever the number of children.
          uint32_t capacity = 1;
          while (capacity < spare.size()) capacity <<= 1;
          mask = capacity - 1;
          // One array holds both parts: with 5 spares the capacity is 8, entries 0 to 4 are links,
          // 5 to 12 are buckets, and 0 ends a chain. It is built at the first lookup, before any
          // spare has been moved out, so the entries can be read without a nil test.
          hash.assign(spare.size() + capacity, 0);
          for (size_t i = 0; i < spare.size(); i++) {
            int32_t& bucket = hash[spare.size() + (spare[i]->GUID.Hash() & mask)];
            hash[i] = bucket;
            bucket = int32_t(i) + 1;
          }
        }
        // Spares already taken are nil and skipped, so a second block with the same GUID gets
        // another record.
        for (int32_t at = hash[spare.size() + (guid.Hash() & mask)]; at; at = hash[size_t(at) - 1])
          if (spare[size_t(at) - 1] && spare[size_t(at) - 1]->GUID == guid) {
            found = at - 1;
            break;
          }
      }
      if (found >= 0) {
        child = std::move(spare[size_t(found)]);
      } else {
        child = MakeRef<TQelObjectProps>();
        child->GUID = guid;
      }
      if (count < Children.size())
        Children[count] = child;
      else
        Children.push_back(child);
    }
    child->Parent = this;
    child->ParentIndex = int32_t(count);
    child->Read(*block, timing);
    count++;
  }
  // What no block matched: children past the count read and the leftovers of a reordering.
  for (size_t i = count; i < Children.size(); i++)
    if (Children[i]) Children[i]->Parent = nullptr;
  Children.resize(count);
  for (Ref<TQelObjectProps>& left : spare)
    if (left) left->Parent = nullptr;
}

// Key frames with equal times keep their block order, and Index is renumbered to match the new
// positions.
void TQelObjectProps::SortKeyFrames() {
  std::stable_sort(KeyFrames.begin(), KeyFrames.end(),
                   [](const Ref<TQelKeyFrame>& a, const Ref<TQelKeyFrame>& b) { return a->Time < b->Time; });
  for (size_t i = 0; i < KeyFrames.size(); i++) KeyFrames[i]->Index = int32_t(i);
}

// Finds the first and last key frame that define each group and puts the cursor on the first. Last
// stays negative for a group that none defines. Cursors hold positions in KeyFrames, so this must
// follow a sort or a change of the list.
void TQelObjectProps::ResetCursors() {
  for (int32_t g = 0; g < kKeyFrameGroupCount; g++) {
    TGroupCursor& c = Cursors[g];
    c = TGroupCursor{};
    for (size_t j = 0; j < KeyFrames.size(); j++)
      if (KeyFrames[j]->HasGroup(g)) {
        if (c.Last < 0) c.First = int32_t(j);
        c.Last = int32_t(j);
      }
    c.Prev = c.Next = c.First;
  }
}

void TQelObjectProps::RecomputeModifierRanges() {
  uint8_t groups = 0;
  uint32_t rows = 0;
  for (const Ref<TQelKeyFrame>& k : KeyFrames) {
    groups |= k->GroupModMask;
    rows |= k->ParamModMask;
  }
  // Gives the half-open range of set bits: modifiers on Pos and Angle give bits 1 and 3, so low is
  // 1 and high is 4. Without bits the range is 0 to 0 and the loops over it do nothing.
  auto range = [](uint32_t bits, uint8_t& low, uint8_t& high) {
    low = high = 0;
    if (!bits) return;
    low = uint8_t(std::countr_zero(bits));
    high = uint8_t(32 - std::countl_zero(bits));
  };
  range(groups, GroupModLow, GroupModHigh);
  range(rows, ParamModLow, ParamModHigh);
}

// Scales the current times in place, so scale is relative to what an earlier call left behind.
// Values below 0.0001, zero and negatives included, count as 1. Results are rounded to whole
// numbers: 1.5 times 301 is 451.5 and becomes 452.
void TQelObjectProps::Retime(const TSlideTiming& timing, double scale, bool freeze) {
  Timing = timing;
  FrozenTiming = !freeze;
  if (scale < 0.0001) scale = 1;
  TimeScale = scale;
  bool outOfOrder = false;
  for (size_t i = 0; i < KeyFrames.size(); i++) {
    KeyFrames[i]->Time = std::nearbyint(scale * KeyFrames[i]->Time);
    if (i > 0 && KeyFrames[i]->Time < KeyFrames[i - 1]->Time) outOfOrder = true;
  }
  if (outOfOrder) SortKeyFrames();
  ResetCursors();
  for (Ref<TQelObjectProps>& child : Children) child->Retime(timing, scale, freeze);
}

void TQelObjectProps::GetTimeSpan(double& first, double& span) const {
  first = KeyFrames.empty() ? 0 : KeyFrames[0]->Time;
  // A single key frame spans the time to the slide's end: at 1000 in a slide of 5000 the span is
  // 4000.
  const double last = KeyFrames.size() >= 2 ? KeyFrames.back()->Time : double(Timing.SlideDuration);
  span = last - first;
}

bool TQelObjectProps::HasTextTransform() const { return TIniList::ReadBool(Node, u"TextTransform", false); }

void TQelObjectProps::GetTextParams(TByteString& text, int64_t& baseTime) const {
  text = TByteString();
  baseTime = 0;
  if (!HasTextTransform()) return;
  text = TIniItem::GetValueBytes(FindKey(u"TextParams"));
  baseTime = TIniItem::GetInt64(FindKey(u"TextBaseTime"), 0);
}

// Corrects the zoom factor of the axis on which the picture is cropped; the other axis keeps its
// factor. The 0.01 turns a zoom percentage into a factor. A width of 1600 and height of 900 with
// aspect 1 give AspectX = 1600 / 900 * 0.01, about 0.0178.
void TQelObjectProps::ReadAspect(int32_t width, int32_t height) {
  if (!TIniList::ReadBool(Node, u"EnableAspect", false)) return;
  const double aspect = TIniItem::GetFloat(FindKey(u"Aspect"), 0);
  if (!(aspect > 0) || width <= 0 || height <= 0) return;
  if (aspect < double(width) / height)
    AspectX = float(width / (height * aspect) * 0.01);
  else
    AspectY = float(height * (aspect / width) * 0.01);
}

// ---- evaluation ---------------------------------------------------------------------------------

double TQelObjectProps::GapToSlideEnd(int32_t keyFrame) const {
  // A key frame at or past the slide's end gives 0, which keeps the fraction at 0 and avoids a
  // division by zero.
  const double gap = Timing.SlideDuration - KeyFrames[size_t(keyFrame)]->Time;
  return gap > 0.0001 ? 1 / gap : 0;
}

// Moves the group's cursor from where it stood to the key frames around t, so steady playback
// takes few steps. Key frames without the group are passed over. With key frames at 0, 1000 and
// 3000 and t = 2000, Prev becomes the second and Next the third, and the fraction is (2000 - 1000)
// / 2000 = 0.5.
void TQelObjectProps::AdvanceCursor(int32_t g, double t) {
  TGroupCursor& c = Cursors[g];
  if (c.Last < c.First) return;
  auto time = [this](int32_t j) { return KeyFrames[size_t(j)]->Time; };
  auto has = [this, g](int32_t j) { return KeyFrames[size_t(j)]->HasGroup(g); };
  auto inverseGap = [&time](int32_t prev, int32_t next) {
    const double gap = time(next) - time(prev);
    // Key frames at practically the same time give 0, so the fraction stays 0 and no division by
    // zero occurs.
    return prev < next && gap > 0.0001 ? 1 / gap : 0.0;
  };
  // With one defining key frame the value holds, but the fraction still runs from it to the
  // slide's end for modifiers to use.
  if (c.First == c.Last) {
    c.Prev = c.Next = c.First;
    if (t >= time(c.Prev)) {
      c.InverseGap = GapToSlideEnd(c.First);
      c.Fraction = (t - time(c.Prev)) * c.InverseGap;
    } else {
      c.InverseGap = 0;
      c.Fraction = 0;
    }
    return;
  }
  // Going back, each defining key frame later than t becomes Next until one at or before t is
  // found. If t lies before the first, Prev and Next meet there and the fraction is 0.
  if (t < time(c.Prev)) {
    if (c.Prev > c.First) {
      c.Next = c.Prev;
      do {
        c.Prev--;
        if (has(c.Prev)) {
          if (t >= time(c.Prev)) break;
          c.Next = c.Prev;
        }
      } while (c.Prev != c.First);
      c.InverseGap = inverseGap(c.Prev, c.Next);
    } else if (c.Next != c.Prev) {
      c.Next = c.Prev;
      c.InverseGap = 0;
    }
  } else if (t >= time(c.Next)) {
    if (c.Next < c.Last) {
      c.Prev = c.Next;
      do {
        c.Next++;
        if (has(c.Next)) {
          if (t < time(c.Next)) break;
          c.Prev = c.Next;
        }
      } while (c.Next != c.Last);
      // Past the last defining key frame Prev equals Next, and the fraction runs on towards the
      // slide's end.
      c.InverseGap = c.Prev < c.Next ? inverseGap(c.Prev, c.Next) : GapToSlideEnd(c.Last);
    } else if (c.Prev != c.Next) {
      c.Prev = c.Next;
      c.InverseGap = GapToSlideEnd(c.Last);
    }
  }
  c.Fraction = (t - time(c.Prev)) * c.InverseGap;
}

float TQelObjectProps::Interpolate(int32_t r, const TGroupCursor& c) const {
  if (c.Last < 0) return KeyFrameParams[r].Default;
  const TQelKeyFrame& prev = *KeyFrames[size_t(c.Prev)];
  const double x0 = prev.Value(r);
  // Before the first or after the last defining key frame the value is held.
  if (c.Prev >= c.Next) return float(x0);
  const TQelKeyFrame& next = *KeyFrames[size_t(c.Next)];
  const double x1 = next.Value(r);
  const double f = c.Fraction;
  if ((r == kRowFrameX || r == kRowFrameY) && std::fabs(x0 - x1) > 0.0001) {
    // Offsets of a zoomed frame move in zoomed space, so the visible point travels straight.
    const double z0 = prev.Value(kRowZoom), z1 = next.Value(kRowZoom);
    if (std::fabs(z0 - z1) > 0.0001) {
      const double k = r == kRowFrameX ? AspectX : AspectY;
      // Needs this evaluation's zoom, which is ready because the zoom row precedes both offset
      // rows in the table. With a factor of 0.01, zoom going from 200 to 400 and the offset from 0
      // to 50, halfway the zoom is 300 and the offset (0 + 150 * 0.5) / 2 = 37.5, not 25. A d of 0
      // or less falls through to the plain interpolation.
      const double d = Values[kRowZoom] * k - 1;
      if (d > 0) {
        const double a = (z0 * k - 1) * x0, b = (z1 * k - 1) * x1;
        return float((a + (b - a) * f) / d);
      }
    }
  }
  if ((r == kRowPosX || r == kRowPosY) && (prev.Smoothness > 0 || next.Smoothness > 0)) {
    // The neighbours come from the whole list, with or without the Pos bit.
    const double xp = c.Prev == 0 ? x0 : KeyFrames[size_t(c.Prev) - 1]->Value(r);
    const double xn = size_t(c.Next) + 1 == KeyFrames.size() ? x1 : KeyFrames[size_t(c.Next) + 1]->Value(r);
    // Control points of a cubic Bezier curve; a smoothness of 0 puts the control point on its own
    // end. For positions -60, 0, 60 and 120 with smoothness 1 on the middle two, c1 is 20 and c2
    // is 40, which gives 30 halfway.
    const double c1 = x0 + prev.Smoothness * (x1 - xp) / 6;
    const double c2 = x1 - next.Smoothness * (xn - x0) / 6;
    const double g = 1 - f;
    return float(g * g * g * x0 + 3 * f * g * g * c1 + 3 * f * f * g * c2 + f * f * f * x1);
  }
  return float(x0 + (x1 - x0) * f);
}

void TQelObjectProps::ApplyGroupModifiers(const TQelKeyFrame& k, int32_t group, double& fraction) const {
  if (!(k.GroupModMask >> group & 1)) return;
  // Modifiers run in block order, each receiving the result of the one before.
  for (const Ref<TKeyFrameModifier>& m : k.Modifiers)
    if (m->GroupLevel && m->Slot == group && !m->Disabled && m->ApplyToValue) fraction = m->TransformValue(fraction);
}

void TQelObjectProps::ApplyParamModifiers(const TQelKeyFrame& k, int32_t row) {
  if (!(k.ParamModMask >> row & 1)) return;
  for (const Ref<TKeyFrameModifier>& m : k.Modifiers)
    if (!m->GroupLevel && m->Slot == row && !m->Disabled && m->ApplyToValue)
      Values[row] = float(m->TransformValue(Values[row]));
}

// Brings Values up to date for the given time. The order matters: cursors, then fractions, then
// interpolation, then group states, then single values, since each step uses the results of
// earlier ones.
void TQelObjectProps::Evaluate(double time, bool recurse) {
  LastTime = time;
  const bool changed = ChangeCounter != EvaluationStamp;
  EvaluationStamp = ChangeCounter;
  const size_t count = KeyFrames.size();
  if (count >= 2) {
    // Cursors and ranges may describe key frames that have since changed, so they are rebuilt
    // before use.
    if (changed) {
      RecomputeModifierRanges();
      ResetCursors();
    }
    const double tc = std::clamp(time, 0.0, double(Timing.SlideDuration));
    for (int32_t g = 0; g < kKeyFrameGroupCount; g++) AdvanceCursor(g, tc);
    // The key frame at the start of a segment supplies the modifiers for the whole segment, up to
    // the next one that defines the group.
    for (int32_t g = GroupModLow; g < GroupModHigh; g++)
      ApplyGroupModifiers(*KeyFrames[size_t(Cursors[g].Prev)], g, Cursors[g].Fraction);
    for (int32_t r = 0; r < kKeyFrameParamCount; r++) Values[r] = Interpolate(r, Cursors[KeyFrameParams[r].Group]);
    for (int32_t g = GroupModLow; g < GroupModHigh; g++) {
      const TQelKeyFrame& k = *KeyFrames[size_t(Cursors[g].Prev)];
      if (!(k.GroupModMask >> g & 1)) continue;
      for (const Ref<TKeyFrameModifier>& m : k.Modifiers)
        if (m->GroupLevel && m->Slot == g && !m->Disabled) m->SetGroupState(Cursors[g].Prev, Cursors[g].Fraction);
    }
    // Runs after the interpolation of all rows, so a formula can read other parameters. Rows go
    // upwards: a formula on Pos.Y sees Pos.X already modified, while one on Pos.X sees Pos.Y
    // unmodified.
    for (int32_t r = ParamModLow; r < ParamModHigh; r++)
      ApplyParamModifiers(*KeyFrames[size_t(Cursors[KeyFrameParams[r].Group].Prev)], r);
  } else if (count == 1) {
    const TQelKeyFrame& k = *KeyFrames[0];
    // A single key frame gives constant values unless modifiers and time remain, so otherwise the
    // work is done only after a change.
    const bool timeDependent = !k.Modifiers.empty() && Timing.SlideDuration - k.Time > 0.0001;
    if (timeDependent || changed) {
      Cursors[kGroupColor].Last = k.HasGroup(kGroupColor) ? 0 : -1;
      const bool modify = timeDependent && k.Time < time;
      // At 2000, with the key frame at 1000 and a slide of 5000, the fraction is 1000 / 4000 =
      // 0.25.
      const double f = modify ? (time - k.Time) / (Timing.SlideDuration - k.Time) : 0;
      if (modify)
        for (int32_t g = 0; g < kKeyFrameGroupCount; g++)
          if (k.HasGroup(g)) {
            // Stored in the cursor before the modifiers run, so that formulas reading the group's
            // time see it.
            Cursors[g].Fraction = f;
            ApplyGroupModifiers(k, g, Cursors[g].Fraction);
          }
      for (int32_t r = 0; r < kKeyFrameParamCount; r++) {
        const bool defined = k.HasGroup(KeyFrameParams[r].Group);
        Values[r] = defined ? k.Value(r) : KeyFrameParams[r].Default;
        if (modify && defined) ApplyParamModifiers(k, r);
      }
    }
  }
  // Children get the original time, not the clamped one, and clamp it against their own timing
  // where they need to.
  if (recurse)
    for (Ref<TQelObjectProps>& child : Children) child->Evaluate(time, true);
}

}  // namespace qel
