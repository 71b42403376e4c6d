// The properties record of every node of a slide's object tree: its key frames ("KeyPoint"
// blocks), the modifiers attached to them, the 17 animated parameters and their current values,
// the slide timing the key-frame times are measured against, and the records of its children.
// It is built from the object's block of the show description, outlives the drawable object made
// from it, and is re-read over an existing tree keeping each child by GUID.
//
// Thread rules: a tree is built on the thread that produces its slide and afterwards read, timed
// and evaluated only on the UI thread; nothing here locks. Evaluate allocates nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"
#include "foundation/kvByteStringLists.h"
#include "foundation/kvIni.h"
#include "slides/kvQelObjectFilters.h"

namespace qel {

// ---- object type codes --------------------------------------------------------------------------

enum TQelObjectType : uint8_t {
  qot_Unknown = 0,
  qot_Frame = 1,
  qot_Box = 2,
  qot_Splitter = 3,
  qot_StaticImage = 4,
  qot_AniImage = 5,
  qot_Text = 6,
  qot_Button = 7,
  qot_Video = 8,
  qot_MaskRoot = 9,
  qot_MaskStencil = 10,
  qot_MaskContent = 11,
};

// The code of a block's type name, compared case-insensitively; 0 for any other name.
TQelObjectType ParseObjectType(const TByteString& name);
TQelObjectType ParseObjectTypeText(UStringView name);

// ---- the parameter table ------------------------------------------------------------------------

constexpr int32_t kKeyFrameParamCount = 17;
constexpr int32_t kKeyFrameGroupCount = 8;

struct TKeyFrameParam {
  int32_t Group;
  int32_t Index;
  std::u16string_view ExprName;
  // Empty for the second member of a pair.
  std::u16string_view IniKey;
  // 1 for the Y member of a pair, whose key is the row above's.
  int32_t PairOffset;
  double Multiplier;
  float Default;
};

// Rows in parameter order; their groups: 0 "Opacity", 1 "Pos", 2 "Scale", 3 "Angle", 4 "Center",
// 5 "Blur", 6 "Color" (no rows: the colour filters), 7 "Frame".
extern const TKeyFrameParam KeyFrameParams[kKeyFrameParamCount];
extern const std::u16string_view KeyFrameGroupNames[kKeyFrameGroupCount];
enum : int32_t { kRowOpacity = 0, kRowPosX = 1, kRowPosY = 2, kRowZoom = 14, kRowFrameX = 15, kRowFrameY = 16 };
enum : int32_t { kGroupPos = 1, kGroupColor = 6, kGroupFrame = 7 };

// What the start-up check derives from a table.
struct TKeyFrameTables {
  int32_t GroupFirst[kKeyFrameGroupCount];  // half-open row range per group
  int32_t GroupEnd[kKeyFrameGroupCount];
  int32_t PairBase[kKeyFrameParamCount];    // the pair's first row, -1 for an unpaired row
  int32_t PairNumber[kKeyFrameParamCount];  // 0 "Position", 1 "CenterPos"
  int32_t PairBaseRow[2];
};
// Checks a table and derives its tables; a bad table is an assertion failure ("Invalid qel
// keyframe param index", "Invalid keyframe Value multiplier", "Invalid Group Range").
void CheckKeyFrameParams(std::span<const TKeyFrameParam> table, TKeyFrameTables& out);
// The tables of KeyFrameParams, derived and checked by the unit's start step.
const TKeyFrameTables& KeyFrameTables();

// ---- modifiers ----------------------------------------------------------------------------------

class TQelObjectProps;

// What key frames ask of a modifier of theirs ("Mod" blocks): reshape a group's time fraction or
// a parameter's value. A value filter of the object-filter family (its identity, revision and
// enable switch); the formula modifiers derive from it.
class TKeyFrameModifier : public TObjectFilter {
  QEL_CLASS(TKeyFrameModifier, TObjectFilter)

 public:
  // Whether the modifier takes this block on a re-read (it is then read again).
  virtual bool Accepts(TIniObject& block) = 0;
  // Reads the block; false refuses it.
  virtual bool ReadBlock(TIniObject& block) = 0;
  // The output for a fraction or a value.
  double TransformValue(double v) override = 0;
  // Group-level modifiers hear of the key frame the group is leaving and the fraction after the
  // time modifiers ran.
  virtual void SetGroupState(int32_t /*prev*/, double /*fraction*/) {}
  bool ReadParams() override { return true; }
  uint8_t GetKind() override { return fk_Value; }

  bool TimeFlag = false;      // the target is a group's time
  bool GroupLevel = false;    // held for a whole group rather than one row
  bool ApplyToValue = false;  // its output replaces the fraction or value it is given
  // The group or row slot it sits in.
  int32_t Slot = 0;
};

// Makes a modifier for a "Mod" block of a key frame of props; nil makes none. Set by the
// modifiers' unit start step; nil until then.
using TModifierFactory = Ref<TKeyFrameModifier> (*)(TQelObjectProps& props, TIniObject& block);
extern TModifierFactory ModifierFactory;

// The group of a "dst" path, -1 when it names none: "Pos." the whole group, "Pos.t" its time
// (isTime), "Pos.X" row 1 (row); row is -1 for a whole group.
int32_t ParseParamPath(UStringView text, int32_t& row, bool& isTime);

// ---- key frames ---------------------------------------------------------------------------------

// Milliseconds; the slide's length and the transitions into and out of it.
struct TSlideTiming {
  int32_t SlideDuration = 0;
  int32_t PrevEffect = 0;
  int32_t NextEffect = 0;
};

enum TKeyFrameOrigin : uint8_t { SlideBegin = 0, PrevEffectEnd = 1, NextEffectBegin = 2, SlideEnd = 3 };

class TQelKeyFrame : public TRefObject {
  QEL_CLASS(TQelKeyFrame, TRefObject)

 public:
  void Read(TIniObject& node);
  // The row's value when the key frame defines its group (true), else the row's default (false).
  bool GetValue(int32_t row, float& value) const;
  float Value(int32_t row) const { return Values[row]; }
  bool HasGroup(int32_t group) const { return (GroupMask >> group & 1) != 0; }
  // Writes a value into the key frame's block and marks the owner's key frames changed; a row
  // above 16 is an assertion failure. Nothing for splitters and mask parts.
  void SetValue(int32_t row, double value);

  TQelObjectProps* Owner = nullptr;  // back link
  int32_t Index = 0;
  Ref<TIniObject> Node;
  double Time = 0;  // ms from the slide's begin
  TKeyFrameOrigin Origin = SlideBegin;
  // "Position" and "CenterPos" split at commas.
  TCommaList PairLists[2];
  // Bit g: the key frame defines the parameters of group g.
  int32_t GroupMask = 0;
  // In block order; each sits in the slot of its group or row.
  std::vector<Ref<TKeyFrameModifier>> Modifiers;
  uint8_t GroupModMask = 0;
  uint32_t ParamModMask = 0;
  // The curvature of the position path through this key frame.
  float Smoothness = 0;
  // The colour filters of the "Filter" blocks; the head is the last block.
  Ref<TObjectFilter> Filters;

 protected:
  void Dispose() override;

 private:
  friend class TQelObjectProps;
  void ReadModifiers(TIniObject& node);
  void CacheValues();
  // The row values as read, defaults where the group is not defined: evaluation reads these.
  float Values[kKeyFrameParamCount] = {};
};

// One cursor per group on the two key frames around the time.
struct TGroupCursor {
  int32_t First = 0, Last = -1;
  int32_t Prev = 0, Next = 0;
  double InverseGap = 0;
  double Fraction = 0;
};

class TQelObjectProps : public TRefObject {
  QEL_CLASS(TQelObjectProps, TRefObject)

 public:
  TQelObjectProps() = default;

  // Reads a block and, recursively, its children; over an existing tree the children are kept by
  // GUID and the key frames by position. A child without a GUID is given a new one.
  void Read(TIniList& node, const TSlideTiming& timing);
  // New timing and time scale for this record and all below; key-frame times are scaled (so
  // repeated calls compound).
  void Retime(const TSlideTiming& timing, double scale, bool freeze);
  // The 17 values at time (ms from the slide's begin); with recurse the children too.
  void Evaluate(double time, bool recurse);
  void SetValue(int32_t row, float value) { Values[row] = value; }
  double GetDeltaTime(int32_t which) const { return DeltaTimes[which & 1] * TimeScale; }
  void GetTimeSpan(double& first, double& span) const;
  // The group's fraction of the way between its key frames (formula variables read it).
  double GroupFraction(int32_t group) const { return Cursors[group].Fraction; }

  TIniItem* FindKey(UStringView name) const { return TIniList::FindKey(Node, name); }
  TIniItem* ForceKey(UStringView name) const { return TIniList::ForceKey(Node, name); }
  UString ReadString(UStringView name, UStringView def) const { return TIniList::ReadString(Node, name, def); }
  bool HasTextTransform() const;
  void GetTextParams(TByteString& text, int64_t& baseTime) const;
  void ReadAspect(int32_t width, int32_t height);
  // Raises the change counter: the next evaluation rebuilds its cursors.
  void KeyFramesChanged() { ChangeCounter++; }

  std::vector<Ref<TQelObjectProps>> Children;
  TIniList* Node = nullptr;  // not owned: the description outlives its slides
  TByteString GUID;
  TByteString Name;
  TQelObjectType TypeCode = qot_Unknown;
  TQelObjectProps* Parent = nullptr;  // back link
  int32_t ParentIndex = 0;
  std::vector<Ref<TQelKeyFrame>> KeyFrames;
  int32_t ChangeCounter = 0;
  int32_t Committed = 0;
  int32_t EvaluationStamp = 0;
  TGroupCursor Cursors[kKeyFrameGroupCount];
  float Values[kKeyFrameParamCount] = {};
  double LastTime = -1;
  TSlideTiming Timing;
  int32_t TreeNode = 1;
  // Groups and rows that some key frame modifies: [low, high).
  uint8_t GroupModLow = 0, GroupModHigh = 0;
  uint8_t ParamModLow = 0, ParamModHigh = 0;
  bool FrozenTiming = false;
  float AspectX = 0.01f, AspectY = 0.01f;
  double TimeScale = 1;
  double DeltaTimes[2] = {};
  // The drawable object made from this record; the record holds its only reference.
  Ref<TRefObject> Object;

 protected:
  void Dispose() override;

 private:
  void DetermineType();
  void ReadChildren(TIniList& node, const TSlideTiming& timing);
  void SortKeyFrames();
  void ResetCursors();
  void RecomputeModifierRanges();
  void AdvanceCursor(int32_t group, double t);
  double GapToSlideEnd(int32_t keyFrame) const;
  float Interpolate(int32_t row, const TGroupCursor& cursor) const;
  void ApplyGroupModifiers(const TQelKeyFrame& k, int32_t group, double& fraction) const;
  void ApplyParamModifiers(const TQelKeyFrame& k, int32_t row);
};

// The unit's start step: derives and checks the parameter table and the type-name table.
void ObjectPropsInit();

}  // namespace qel
