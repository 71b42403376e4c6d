/*
 * Compiles the formula of a key frame's block and runs it on a group's time fraction or a
 * parameter's value. ReadParams hands the text to the compiler with Resolve as the callback that
 * turns names into functions, variables or constants; TransformValue later puts the input into the
 * shared variable and runs the finished program on the modifier's own stack. Parameter
 * descriptions are parsed at the first request and kept. ObjectModsInit has to run before slides
 * are read, since it installs the factory that key frames create modifiers through and the parser
 * that the descriptions need.
 */
#include "slides/kvQelObjectMods.h"

#include <algorithm>

#include "foundation/kvByteStringLists.h"
#include "foundation/kvLocal.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

// Longer formulas are refused: a show's "fn" is a short ease curve, not a program.
constexpr int32_t kMaxFormulaBytes = 256;

// "name", "id", "type" and "range" of a "pinfo" entry.
TPListParser* InfoParser = nullptr;

constexpr UStringView kParamKinds[] = {u"String", u"Int", u"Float", u"Color", u"Combo"};

bool EqualsCI(const TByteString& text, int32_t start, int32_t length, UStringView word) {
  return text.CompareUnicodeRangeCI(start, length, word, 1, int32_t(word.size())) == 0;
}

}  // namespace

// The result doubles as the length of the group's name when start is 0: "Pos.t" gives 3 and
// "Opacity", without a dot, gives 7.
int32_t LastDot(const TByteString& text, int32_t start, int32_t count) {
  if (start < 0) start = 0;
  if (start > text.Length()) start = text.Length();
  count = text.ClampCount(start, count);
  for (int32_t i = start + count - 1; i >= start; i--)
    if (text.ByteAt(i) == '.') return i;
  return start + count;
}

Ref<TCalcFunc> ResolveVariable(TQelObjectProps& props, UStringView name, bool isTime) {
  int32_t row;
  bool time;
  const TByteString bytes = TByteString::FromUnicode(name);
  if (isTime) {
    // A group's name alone: read as the path of the whole group.
    const int32_t group = ParseParamPath(UString(name) + u".", row, time);
    // "Pos" parses as "Pos.", a group with neither row nor time. "Pos.X" would become "Pos.X.",
    // whose part before the last dot names no group, so it fails.
    if (group < 0 || row >= 0 || time) return nullptr;
    return MakeRef<TTimeGetter>(bytes, props, group);
  }
  const int32_t group = ParseParamPath(name, row, time);
  if (group < 0 || row < 0 || time) return nullptr;
  return MakeRef<TFieldGetter>(bytes, props, row);
}

// ---- the modifier -------------------------------------------------------------------------------

void TQelObjectMod::Dispose() {
  Program.Clear();
  ValueVar.reset();
  inherited::Dispose();
}

double TQelObjectMod::TransformValue(double v) {
  Stack.Clear();
  if (ValueVar) ValueVar->Value = v;
  Execute(Program, Stack);
  // A formula that failed to compile, or leaves other than one value, changes nothing.
  return Stack.Count == 1 ? Stack.Top : v;
}

bool TQelObjectMod::ReadParams() {
  // A dst such as "Pos." names a group without its time, so there is no number to transform and a
  // missing "fn" is valid. Both flags must be set before the block is read.
  if (GroupLevel && !TimeFlag) return true;
  // Cleared ahead of the checks, so a block whose new formula is refused does not keep running the
  // old one.
  Program.Clear();
  const TByteString fn = TIniItem::GetValueBytes(TIniList::FindKey(Node, u"fn"));
  Target = TIniItem::GetValueBytes(TIniList::FindKey(Node, u"dst"));
  if (Target.IsEmpty() || fn.IsEmpty() || fn.Length() > kMaxFormulaBytes) return false;
  TCalcCompiler compiler;
  compiler.Text = fn;
  const bool ok = compiler.Compile(0, MaxInt, [this](const TByteString& text, int32_t start, int32_t length) {
    return Resolve(text, start, length);
  });
  Program = std::move(compiler.Program);
  return ok;
}

Ref<TCalcFunc> TQelObjectMod::Resolve(const TByteString& text, int32_t start, int32_t length) {
  // The order decides what a name means: functions hide keys of the block, and keys hide animation
  // parameters of the same name.
  if (Ref<TCalcFunc> f = FindFunction(text, start, length)) return f;
  const uint8_t last = text.ByteAt(start + length - 1);
  if (last == 't' || last == 'T') {
    // A bare "t" is the fraction of the group that dst belongs to: dst "Pos.X" reads the fraction
    // of Pos.
    if (length == 1) {
      if (!Props) return nullptr;
      return ResolveVariable(*Props, Target.ToUnicode(0, LastDot(Target, 0, MaxInt)), true);
    }
    if (length >= 3 && text.ByteAt(start + length - 2) == '.') {
      if (!Props) return nullptr;
      return ResolveVariable(*Props, text.ToUnicode(start, length - 2), true);
    }
  } else if (EqualsCI(text, start, length, u"value")) {
    // One variable serves each use of "value" in the formula, so TransformValue has a single place
    // to set.
    if (!ValueVar) ValueVar = MakeRef<TValueGetter>();
    return ValueVar;
  }
  // A key of the block: a user parameter, folded into the program as a constant.
  if (TIniItem* key = TIniList::FindKeyBytes(Node, text, start, length)) {
    TByteString name;
    text.Copy(name, start, length, false);
    return MakeRef<TMathConst>(std::move(name), TIniItem::GetFloat(key, 0));
  }
  if (!Props) return nullptr;
  return ResolveVariable(*Props, text.ToUnicode(start, length), false);
}

void TQelObjectMod::ReadDescriptions() {
  if (ParamCount >= 0) return;
  auto infos = std::make_shared<std::vector<TFilterParamInfo>>();
  const int32_t n = TIniItem::GetInt(TIniList::FindKey(Node, u"pcount"), 0);
  TByteStringList fields;
  // Entries that are missing, do not parse or have an unknown type are skipped, so ParamCount can
  // be lower than "pcount".
  for (int32_t i = 0; i < n && InfoParser; i++) {
    TIniItem* entry = TIniList::FindKeyNumbered(Node, u"pinfo", i);
    if (!entry) continue;
    if (InfoParser->Parse(fields, TIniItem::GetValueBytes(entry), ':', ';') < 0) continue;
    const TByteString& type = fields[2];
    int32_t kind = -1;
    for (int32_t k = 0; k < 5 && kind < 0; k++)
      if (type.CompareUnicodeCI(kParamKinds[k]) == 0) kind = k;
    if (kind < 0) continue;
    TFilterParamInfo info;
    info.Kind = uint8_t(kind);
    info.Caption = fields[0].ToUnicode();
    info.Key = fields[1];
    if (kind == 1 || kind == 2) {
      TCommaList range;
      range.Split(fields[3], ',');
      // The order is minimum, maximum, default: "0,10" gives 0, 10 and default 0, and an empty
      // range gives 0, 100 and 0.
      info.Min = range.GetFloatDef(0, 0);
      info.Max = range.GetFloatDef(1, 100);
      info.Default = range.GetFloatDef(2, 0);
    }
    infos->push_back(std::move(info));
  }
  ParamCount = int32_t(infos->size());
  ParamInfos = std::move(infos);
}

int32_t TQelObjectMod::GetParamCount() {
  ReadDescriptions();
  return ParamCount;
}

void TQelObjectMod::GetParamInfo(TFilterParamInfoArray& infos) {
  ReadDescriptions();
  infos = ParamInfos;
}

void TQelObjectMod::GetDisplayName(UString& text) {
  const int32_t dot = LastDot(Target, 0, MaxInt);
  const UString part = dot < Target.Length() ? Target.ToUnicode(dot + 1) : Target.ToUnicode();
  const UString captionText = LocalizeText(u"Objects", u"filter_" + Caption, Caption);
  // A time or whole-group target shows the caption and perhaps a preset; "Pos.X" shows "X: " and
  // the caption instead.
  if (part.empty() || part == u"t" || part == u"T") {
    text = captionText;
    UString preset = TIniList::ReadString(Node, u"Preset", u"");
    if (preset.empty()) return;
    // The part before "#" is the localisation section and the part after it is both the key and
    // the fallback text.
    const size_t hash = preset.find(u'#');
    if (hash != UString::npos) {
      const UString key = preset.substr(hash + 1);
      preset = LocalizeText(preset.substr(0, hash), key, key);
    }
    text += u": " + preset;
    return;
  }
  const UString name = part.size() > 1 ? LocalizeText(u"Objects", u"filter_" + part, part) : part;
  text = name + u": " + captionText;
}

int32_t TQelObjectMod::SetParamValue(int32_t index, UStringView text) {
  const int32_t changed = inherited::SetParamValue(index, text);
  if (changed <= 0) return changed;
  // An edited parameter no longer belongs to the preset, and without this key GetDisplayName stops
  // showing the preset's name.
  TIniItem::Detach(TIniList::FindKey(Node, u"Preset"));
  return changed + 1;
}

Ref<TKeyFrameModifier> CreateObjectMod(TQelObjectProps& props, TIniObject&) { return MakeRef<TQelObjectMod>(&props); }

// ---- unit ---------------------------------------------------------------------------------------

void ObjectModsInit() {
  RegisterFunction(MakeRef<TQSplineGraph>(TByteString(std::string_view("QSplineGraph"))));
  delete InfoParser;
  InfoParser = new TPListParser();
  InfoParser->AddKey(u"name", 0);
  InfoParser->AddKey(u"id", 1);
  InfoParser->AddKey(u"type", 2);
  InfoParser->AddKey(u"range", 3);
  ModifierFactory = CreateObjectMod;
}

void ObjectModsDone() {
  // A factory installed by someone else is left in place.
  if (ModifierFactory == CreateObjectMod) ModifierFactory = nullptr;
  delete InfoParser;
  InfoParser = nullptr;
}

}  // namespace qel
