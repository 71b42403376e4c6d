/*
 * Reads a style sheet in INI form and answers the colours, fonts, boxes and icons of a control's
 * states. A store belongs to one colour scheme: it finds an item's section, then the state's node
 * in it or in [default], and keeps the finished state under an index written into that node.
 * Colour texts are resolved against the scheme's section, so one sheet serves both schemes.
 * GetStylesStore loads the two stores on first demand, and ControlStylesInit should run before
 * that, since an item keeps the section it was first given.
 */
#include "app/kvControlStyles.h"

#include <cmath>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvFileUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuLog.h"
#include "text/kvTextServices.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvControlStyles";

// A colour name leads to another at most this many times: names that lead back to themselves
// end here with the default instead of recursing without end.
constexpr int32_t kMaxColorNameDepth = 16;

// Index 0 is the light scheme, 1 the dark one.
Ref<TStylesStore> g_stores[2];
bool g_tried[2] = {false, false};

UString ToU(const TByteString& b) { return Utf8ToU(b.View()); }

}  // namespace

// Asked before the sheet is searched by item name; a nil answer leaves the choice to that search.
TItemSectionHook ItemSectionHook = nullptr;

// ---- items -----------------------------------------------------------------------------------

TStyleState* TStyleItem::GetState(UStringView name, float scale) { return Store->GetState(Section, name, scale); }

TList* TStyleItem::GetCustomStyles(TStyleItem* item) {
  if (!item) return nullptr;
  if (!item->CustomStyles) item->CustomStyles = MakeRef<TList>();
  return item->CustomStyles.get();
}

void TStyleItem::Dispose() {
  if (CustomStyles) CustomStyles->Clear();
  CustomStyles.reset();
  // The chain is released link by link, so a long chain does not nest one dispose per item.
  Ref<TStyleItem> next = std::move(Next);
  while (next) next = std::move(next->Next);
  inherited::Dispose();
}

// ---- states ----------------------------------------------------------------------------------

void TStyleState::Read() {
  TStylesStore& s = *Store;
  Color = s.ParseColorValue(TIniItem::GetValueBytes(TIniList::FindKey(Node, u"color")), s.DefColor);
  Fone = s.ParseColorValue(TIniItem::GetValueBytes(TIniList::FindKey(Node, u"fone")), s.DefFone);
  Font = s.Font;
  // The three low bytes go over one by one and the top byte is dropped: 0xFF102030 gives 0x10,
  // 0x20, 0x30.
  Font.Colors.TextColor = MakeFColor(uint8_t(Color >> 16), uint8_t(Color >> 8), uint8_t(Color));
  Font.Colors.BackColor = MakeFColor(uint8_t(Fone >> 16), uint8_t(Fone >> 8), uint8_t(Fone));
  Font.Colors.Transparent = true;
  // Up to here Color was the text colour, which the font has already taken; from here on it is the
  // frame's. The order matters, and a state without a frame colour of its own draws its frame in
  // the text colour.
  Color = s.ParseColorValue(TIniItem::GetValueBytes(TIniList::FindKey(Node, u"framecolor")), Color);
  Typ = 0;
  const UString typ = TIniList::ReadString(Node, u"typ", u"");
  // A name that is not in the table leaves 0, the one value for which BuildGenerator makes a
  // generator.
  for (const TTypPair& p : kStateTypes)
    if (SameTextFolded(typ, p.Name)) Typ = p.Value;
}

void TStyleState::BuildGenerator() {
  if (Scale <= 0) AssertFailed("TStyleState.Scale=0", kUnitName, __LINE__);
  // A box type without a generator draws nothing; the sheet reported it when it was read.
  if (Typ != 0) return;
  Generator = MakeRef<TBoxGenerator>(Scale);
  Generator->Fone = Fone;
  Generator->Color = Color;
  Generator->FrameWidth = float(TIniItem::GetFloat(TIniList::FindKey(Node, u"frame"), 0.0));
  Generator->Radius = float(TIniItem::GetFloat(TIniList::FindKey(Node, u"round"), 0.0));
}

Ref<TStageView> TStyleState::GetView(int32_t width, int32_t height) {
  // A state asked for without a scale has no generator yet. It needs a scale through GetState
  // first, as BuildGenerator fails its assertion while Scale is 0.
  if (!Generator) {
    if (Typ != 0) return nullptr;
    BuildGenerator();
  }
  return Generator->GetView(width, height);
}

bool TStyleState::UpdateView(TStyleState* state, Ref<TStageView>& view, int32_t width, int32_t height) {
  if (!state) {
    if (!view) return false;
    view.reset();
    return true;
  }
  Ref<TStageView> fresh = state->GetView(width, height);
  // Compared by identity: when the generator hands back the view already held, the caller learns
  // that nothing changed.
  if (fresh == view) return false;
  view = std::move(fresh);
  return true;
}

// ---- the store -------------------------------------------------------------------------------

TStylesStore::TStylesStore(TStream& stream, UStringView schemeSection) {
  Ini = MakeRef<TIniFile>();
  Ini->LoadFromStream(stream);
  SchemeSection = TIniList::ForceSection(Ini.get(), schemeSection);
  DefaultSection = TIniList::ForceSection(Ini.get(), u"default");
  DefaultState = TIniList::FindObject(DefaultSection, u"def");
  // Made when the sheet has none, so that GetState has a node to fall back on for any name.
  if (!DefaultState) DefaultState = TIniObject::Create(*DefaultSection, u"def", u"");
  if (Ref<TFontUtils> utils = GetFontUtils()) utils->GetDefaultFont(Font);
  // Both ends of the scale come before the defaults below, because a default written as a number
  // is a blend between them.
  MinColor = ReadSchemeColor(u"min", 0xFFFFFFFFu);
  MaxColor = ReadSchemeColor(u"max", 0xFF000000u);
  DefFone = ParseColorValue(TIniItem::GetValueBytes(TIniList::FindKey(DefaultState, u"fone")), MinColor);
  DefColor = ParseColorValue(TIniItem::GetValueBytes(TIniList::FindKey(DefaultState, u"color")), MaxColor);
  // The mean of the three colour channels decides: white gives 765 / 3 = 255 and is light,
  // 0xFF202020 gives 96 / 3 = 32 and is dark.
  const int32_t sum = int32_t((MinColor >> 16) & 0xFF) + int32_t((MinColor >> 8) & 0xFF) + int32_t(MinColor & 0xFF);
  IsDark = sum / 3 < 128;
  ReportBoxTypes();
}

void TStylesStore::Dispose() {
  Items.Items.clear();  // the chain holds the items
  FirstItem.reset();
  States.clear();
  Icon.reset();
  Ini.reset();
  inherited::Dispose();
}

void TStylesStore::ReportBoxTypes() {
  const int32_t n = TObjectList::GetCount(Ini->Sections());
  for (int32_t i = 0; i < n; ++i) {
    TIniList* section = TSectionList::GetSection(Ini->Sections(), i);
    for (TIniObject* o = TIniList::FirstObject(section); o; o = TIniList::NextObject(section, o)) {
      TIniItem* typ = TIniList::FindKey(o, u"typ");
      if (typ && !SameTextFolded(TIniItem::GetString(typ), u"box"))
        GetLog()->WriteLine(u"Style state \"" + TIniItem::GetName(section) + u"." + TIniItem::GetName(o) +
                            u"\" has the box type \"" + TIniItem::GetString(typ) + u"\" and draws no box");
    }
  }
}

// Blends each channel, the top byte included, from MinColor at 0 to MaxColor at 1. From 0xFFFFFFFF
// to 0xFF000000 with t = 0.25, a low channel becomes 255 + round(-63.75) = 191, so the result is
// 0xFFBFBFBF. A t somewhat outside 0 to 1 ends at the channel limits through the clamp.
TColor32 TStylesStore::BlendColor(float t) const {
  TColor32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t a = int32_t((MinColor >> shift) & 0xFF), b = int32_t((MaxColor >> shift) & 0xFF);
    const float product = float(b - a) * t;
    const int32_t v = std::clamp(a + int32_t(std::nearbyint(product)), 0, 255);
    out |= TColor32(v) << shift;
  }
  return out;
}

TColor32 TStylesStore::ParseColorValue(const TByteString& text, TColor32 def) const {
  return ParseColorValueAt(text, def, 0);
}

TColor32 TStylesStore::ParseColorValueAt(const TByteString& text, TColor32 def, int32_t depth) const {
  const int32_t n = text.Length();
  if (n == 0) return def;
  const uint8_t first = text.ByteAt(0);
  if (first == '#') return ParseColor32(text, def);
  auto isDigit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  // A number may have a minus sign and one decimal point, and what follows it is ignored: "0.25x"
  // blends at 0.25. A text that starts with the point, such as ".5", is taken for a name.
  if (first == '-' || isDigit(first)) {
    int32_t end = 1;
    while (end < n && isDigit(text.ByteAt(end))) ++end;
    if (end < n && text.ByteAt(end) == '.') {
      ++end;
      while (end < n && isDigit(text.ByteAt(end))) ++end;
    }
    return BlendColor(float(text.ToFloatDef(0.0, 0, end)));
  }
  if (depth >= kMaxColorNameDepth) return def;
  // Names are looked up in the scheme's section alone, which is how one name gives different
  // colours in the light and the dark store.
  return ParseColorValueAt(TIniItem::GetValueBytes(TIniList::FindKey(SchemeSection, ToU(text))), def, depth + 1);
}

TColor32 TStylesStore::ReadSchemeColor(std::optional<UStringView> name, TColor32 def) const {
  if (!name) return def;
  // A key of the scheme comes first; otherwise the name itself is read as a colour text, so "#"
  // values and numbers work here too.
  if (TIniItem* key = TIniList::FindKey(SchemeSection, *name)) return ParseColorValue(key->Value, def);
  return ParseColorValue(TByteString(UToUtf8(*name)), def);
}

TIniList* TStylesStore::FindItemSection(const TByteString& itemName) {
  if (ItemSectionHook)
    if (TIniList* s = ItemSectionHook(this, itemName)) return s;
  // The root list is not accepted as an item's section; such an answer leads to [default].
  if (TIniList* s = TIniList::FindSection(Ini.get(), ToU(itemName)); s && s != Ini.get()) return s;
  return TIniList::ForceSection(Ini.get(), u"default");
}

// The item is made at the first request and its section settled then. The store keeps it in the
// chain, so the returned pointer needs no release but ends with the store.
TStyleItem* TStylesStore::GetItem(const TByteString& name) {
  if (TRefObject* found = Items.FindObject(ToU(name), true)) return static_cast<TStyleItem*>(found);
  auto item = MakeRef<TStyleItem>(this, name, FindItemSection(name));
  // The old head moves into Next before FirstItem is overwritten, or the rest of the chain would
  // be lost.
  item->Next = std::move(FirstItem);
  FirstItem = item;
  Items.Add(name, item);
  return item.get();
}

TStyleState* TStylesStore::GetItemState(const TByteString& itemName, UStringView stateName, float scale) {
  return GetState(FindItemSection(itemName), stateName, scale);
}

TIniObject* TStylesStore::LookupIn(TIniList* section, UStringView name) {
  if (!section) return nullptr;
  // The key wins over an object of the same name. A key hot with the value "btn.down" leads to
  // down in section btn, and with "down" to that object in [default].
  if (TIniItem* key = TIniList::FindKey(section, name)) {
    // A key names another state object: a dotted path from the root, else a name in [default].
    const UString path = TIniItem::GetString(key);
    TIniList* base = path.find(u'.') != UString::npos ? static_cast<TIniList*>(Ini.get()) : DefaultSection;
    // An empty value counts as not found, so FindStateNode goes on to the state of that name in
    // [default].
    if (path.empty()) return nullptr;
    return As<TIniObject>(TIniList::FindPath(base, path, u'.', false));
  }
  return TIniList::FindObject(section, name);
}

TIniObject* TStylesStore::FindStateNode(TIniList* section, UStringView name) {
  if (TIniObject* o = LookupIn(section, name)) return o;
  return LookupIn(DefaultSection, name);
}

TStyleState* TStylesStore::GetState(TIniList* section, UStringView name, float scale) {
  TIniObject* node = FindStateNode(section, name);
  if (!node) node = DefaultState;
  // The cache key carries the scale in hundredths: 1.0 uses "%idx", 1.5 "%idx150" and no scale
  // "%idx0". Scales that round to the same hundredth, such as 1.251 and 1.254, share one state.
  UString keyName = u"%idx";
  if (scale != 1.0f) keyName += Utf8ToU(std::to_string(int32_t(std::nearbyint(double(scale) * 100.0))));
  // The index is kept in the node, not in the item, so items that fall back to the same [default]
  // state share one TStyleState.
  TIniItem* key = TIniList::ForceKey(node, keyName);
  const int32_t count = int32_t(States.size());
  auto cached = [&](TIniItem* k) -> TStyleState* {
    // A missing or out-of-range index counts as not cached. States grows at its end and is emptied
    // in Dispose, so an index given out stays right.
    const int32_t i = TIniItem::GetInt(k, -1);
    return i >= 0 && i < count ? States[size_t(i)].get() : nullptr;
  };
  if (TStyleState* s = cached(key)) return s;
  TIniItem* unscaled = nullptr;
  bool unscaledEmpty = false;
  if (scale > 0) {
    unscaled = TIniList::ForceKey(node, u"%idx0");
    if (TStyleState* s = cached(unscaled); s && s->Scale == 0) {
      // The state first asked without a scale becomes the first scaled one.
      s->Scale = scale;
      s->BuildGenerator();
      TIniItem::SetInt(key, TIniItem::GetInt(unscaled, -1));
      return s;
    }
    unscaledEmpty = unscaled->Value.Length() == 0;
  }
  auto state = MakeRef<TStyleState>(this, scale, node);
  state->Read();
  if (scale > 0) state->BuildGenerator();
  States.push_back(state);
  TIniItem::SetInt(key, count);
  // The first scaled state also answers later requests without a scale. With an index already
  // there, it is left as it is.
  if (unscaledEmpty) TIniItem::SetInt(unscaled, count);
  return state.get();
}

Ref<TImage> TStylesStore::GetIcon(UStringView name, int32_t width, int32_t height, TColor32 defaultColor,
                                  int32_t angle) {
  TIniObject* node = TIniList::FindObject(TIniList::FindSection(Ini.get(), u"icons"), name);
  // An answer equal to the root means that the sheet has no icons section.
  if (!node || TIniList::FindSection(Ini.get(), u"icons") == Ini.get()) return nullptr;
  // One icon object is reused for all names: Load fills it and Render follows in the same call.
  // The resolver holds a bare pointer to the store, which owns the icon.
  if (!Icon) {
    Icon = MakeRef<TVectorIcon>();
    Icon->ColorResolver = [this](UStringView text, TColor32 def) { return ReadSchemeColor(text, def); };
  }
  if (!Icon->Load(node)) return nullptr;
  return Icon->Render(width, height, defaultColor, angle);
}

// ---- the stores of the schemes ---------------------------------------------------------------

Ref<TStylesStore> LoadStylesStore(uint8_t scheme) {
  Ref<TStream> stream = OpenReadFile(ExpandPath(u"styles.txt"));
  // Without the file the built-in sheet is read, so a store can be made in either case.
  if (!stream) stream = MakeRef<TStringStream>(std::string(kBuiltInStyleSheet));
  return MakeRef<TStylesStore>(*stream, scheme == 0 ? u"lightcolors" : u"darkcolors");
}

TStylesStore* GetStylesStore(uint8_t scheme) {
  // Any scheme other than 1 gets the light store.
  const size_t i = scheme == 1 ? 1 : 0;
  if (g_stores[i]) return g_stores[i].get();
  if (g_tried[i]) return nullptr;
  // Set before loading: if that throws, later calls answer nil instead of reading the sheet again
  // each time. Callers must therefore expect nil.
  g_tried[i] = true;
  g_stores[i] = LoadStylesStore(uint8_t(i));
  if (!g_stores[i]) AssertFailed("\"styles.txt\" not found!", kUnitName, __LINE__);
  return g_stores[i].get();
}

// Gives the two button items a section of their own in light stores, "light_btn" for "btn". Nil,
// also when the sheet lacks that section, returns the search to the item's plain name.
TIniList* LightButtonSections(TStylesStore* store, const TByteString& itemName) {
  if (!store || store->IsDark) return nullptr;
  if (itemName != TByteString("btn") && itemName != TByteString("spdbtn")) return nullptr;
  TIniList* s = TIniList::FindSection(store->Ini.get(), u"light_" + ToU(itemName));
  return s == store->Ini.get() ? nullptr : s;
}

void ControlStylesInit() { ItemSectionHook = &LightButtonSections; }

void ControlStylesDone() {
  for (auto& s : g_stores) s.reset();
  // Cleared along with the stores, so that a new start in the same process loads them again.
  g_tried[0] = g_tried[1] = false;
  ItemSectionHook = nullptr;
}

}  // namespace qel
