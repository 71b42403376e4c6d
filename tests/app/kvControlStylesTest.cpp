/*
 * Checks how the text of a style sheet becomes colours, states, views and icons. A store is parsed
 * for the light or the dark scheme, a state is reached by section and state name, and the state
 * then supplies fonts, a frame generator and views. Lookups write to the store: a state is cached
 * at its first request and its index noted in the sheet's node, so the order of requests within a
 * test matters. The tests make their own stores, so no cached state passes between them. Many
 * expected values come from the built-in sheet and change with it.
 */
#include "app/kvControlStyles.h"

#include <gtest/gtest.h>

#include "StyleTestUtils.h"
#include "app/kvFrameControlStyles.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"

using namespace qel;
using qeltest::BuiltInStore;
using qeltest::PixelAt;
using qeltest::StoreFromText;

namespace {

// Item names and colour texts are passed as byte strings, while section and state names are UTF-16
// literals.
TByteString B(std::string_view s) { return TByteString(s); }

// One colour text, the scheme it is read in, and the ARGB value it must give.
struct BlendCase {
  bool Dark;
  const char* Text;
  TColor32 Want;
};

}  // namespace

// The sections are compared with the root list, not with null, because the root list stands for
// "not found" in this lookup.
TEST(StyleSheet, BuiltInSheetParsesWithItsSections) {
  auto store = BuiltInStore(false);
  for (const char16_t* name : {u"lightcolors", u"darkcolors", u"icons", u"default", u"edit", u"txt", u"btn",
                               u"spdbtn", u"scroll", u"checkbox", u"radiobtn", u"light_spdbtn", u"light_btn"})
    EXPECT_NE(TIniList::FindSection(store->Ini.get(), name), store->Ini.get())
        << std::string(name, name + std::char_traits<char16_t>::length(name));
  EXPECT_EQ(store->MinColor, 0xFFF0F0F0u);
  EXPECT_EQ(store->MaxColor, 0xFF101010u);
  EXPECT_EQ(store->DefFone, 0xFFF0F0F0u);
  EXPECT_EQ(store->DefColor, 0xFF101010u);
  EXPECT_FALSE(store->IsDark);
  EXPECT_TRUE(BuiltInStore(true)->IsDark);
  // "end;" closes the block of [radiobtn] "hot", so "down" and "press" stay in [radiobtn].
  TIniList* radio = TIniList::FindSection(store->Ini.get(), u"radiobtn");
  EXPECT_NE(TIniList::FindObject(radio, u"down"), nullptr);
  EXPECT_EQ(TIniList::ReadString(radio, u"press", u""), u"radiobtn.hot");
}

// A number blends each channel from "min" to "max", rounds, and clamps to 0..255. In the light
// scheme these are 240 and 16, so 0.18 gives 240 - 40.32 = 199.68, rounded to 200 (0xC8), while
// -0.1 gives 262.4, clamped to 255. In the dark scheme, from 56 to 240, 0.3 gives 111.2, or 0x6F.
// The default 0x12345678 matches no scheme colour, so a result equal to it means the text was not
// resolved.
TEST(StyleSheet, ColourValuesBlendResolveAndClamp) {
  auto light = BuiltInStore(false), dark = BuiltInStore(true);
  const BlendCase cases[] = {
      {false, "0", 0xFFF0F0F0u},   {false, "1", 0xFF101010u},     {false, "0.5", 0xFF808080u},
      {false, "0.2", 0xFFC3C3C3u}, {false, "0.18", 0xFFC8C8C8u},  {false, "-0.05", 0xFFFBFBFBu},
      {false, "-0.1", 0xFFFFFFFFu}, {false, "2", 0xFF000000u},    {true, "0.3", 0xFF6F6F6Fu},
      {true, "-0.05", 0xFF2F2F2Fu}, {true, "0", 0xFF383838u},     {true, "1", 0xFFF0F0F0u},
      {false, "ScrollDef", 0xFFC8C8C8u}, {true, "ScrollDef", 0xFF6F6F6Fu},
      {false, "selfone", 0xFF1080C0u}, {true, "SELFONE", 0xFF0078D7u},
      {false, "#FF0000", 0xFFFF0000u}, {false, "#FF0000,128", 0x80FF0000u},
      {false, "0.5abc", 0xFF808080u},  {false, "-", 0xFFF0F0F0u},  // a malformed number is the blend at 0
      {false, "nosuchname", 0x12345678u}, {false, "", 0x12345678u},
      {false, ".5", 0x12345678u},      {false, "+1", 0x12345678u},  // names, not numbers
  };
  for (const BlendCase& c : cases)
    EXPECT_EQ((c.Dark ? dark : light)->ParseColorValue(B(c.Text), 0x12345678u), c.Want) << c.Text << " dark " << c.Dark;
  EXPECT_EQ(light->ReadSchemeColor(std::nullopt, 7u), 7u);
  // The name begins with a digit but must not be read as the number 3, which would clamp to black.
  // 0x96 is 150, the same grey as the blend at 0.4: 240 - 89.6 = 150.4.
  EXPECT_EQ(light->ReadSchemeColor(u"3DShadow", 7u), 0xFF969696u);
  EXPECT_EQ(light->ReadSchemeColor(u"0.5", 7u), 0xFF808080u);
}

// "a" and "b" name each other and "x" names itself, so resolving them has to stop and return the
// caller's default. "c" reaches 0.5 through "d", which shows that a chain without a loop is still
// followed to its end.
TEST(StyleSheet, ColourNamesLeadingBackToThemselvesGiveTheDefault) {
  auto store = StoreFromText("[lightcolors]\nmin=#F0F0F0\nmax=#101010\na=b\nb=a\nx=x\nc=d\nd=0.5\n", false);
  for (const char* name : {"a", "b", "x"}) EXPECT_EQ(store->ParseColorValue(B(name), 0xFF00FF00u), 0xFF00FF00u) << name;
  EXPECT_EQ(store->ParseColorValue(B("c"), 0), 0xFF808080u);
}

// The order of the search is the item's own section, then [default], then DefaultState. So
// [checkbox] takes "hot" from [default], but "hittest" ends at DefaultState. A null section starts
// at [default].
TEST(StyleSheet, StateLookupsFallBackAndFollowNames) {
  auto store = BuiltInStore(false);
  TIniList* def = store->DefaultSection;
  TIniList* radio = TIniList::FindSection(store->Ini.get(), u"radiobtn");
  TIniList* check = TIniList::FindSection(store->Ini.get(), u"checkbox");
  EXPECT_EQ(store->GetState(radio, u"press", 1)->Node, TIniList::FindObject(radio, u"hot"));
  // The very same state object is expected, since the cache belongs to the node reached and not to
  // the name asked for.
  EXPECT_EQ(store->GetState(radio, u"press", 1), store->GetState(radio, u"hot", 1));
  EXPECT_EQ(store->GetState(check, u"press", 1)->Node, store->DefaultState);
  EXPECT_EQ(store->GetState(check, u"hot", 1)->Node, TIniList::FindObject(def, u"hot"));
  EXPECT_EQ(store->GetState(check, u"hittest", 1)->Node, store->DefaultState);
  EXPECT_EQ(store->GetState(nullptr, u"down", 1)->Node, TIniList::FindObject(def, u"down"));
  // [light_spdbtn] names the states of [light_btn].
  TIniList* lightBtn = TIniList::FindSection(store->Ini.get(), u"light_btn");
  EXPECT_EQ(store->GetItemState(B("spdbtn"), u"hot", 1)->Node, TIniList::FindObject(lightBtn, u"hot"));
  // A key naming a state without a dot names it in [default].
  auto named = StoreFromText("[default]\nobject def\nend\nobject x\nfone=#010203\nend\n[s]\nalias=x\n", false);
  TIniList* s = TIniList::FindSection(named->Ini.get(), u"s");
  EXPECT_EQ(named->GetState(s, u"alias", 1)->Fone, 0xFF010203u);
}

// Fone and Color also fill the font's back and text colours, so the red channels 0xC3 and 0x10
// below repeat those of the two values above them.
TEST(StyleSheet, StatesReadColoursFontAndFrame) {
  auto store = BuiltInStore(false);
  TStyleState* hot = store->GetItemState(B("default"), u"hot", 1);
  EXPECT_EQ(hot->Fone, 0xFFC3C3C3u);
  EXPECT_EQ(hot->Color, 0xFF1080C0u);
  EXPECT_TRUE(hot->Font.Colors.Transparent);
  EXPECT_EQ(hot->Font.Colors.TextColor.R, 0x10);
  EXPECT_EQ(hot->Font.Colors.BackColor.R, 0xC3);
  EXPECT_EQ(hot->Generator->FrameWidth, 2.0f);
  EXPECT_EQ(hot->Generator->Radius, 3.0f);
  TStyleState* text = store->GetItemState(B("txt"), u"def", 1);
  EXPECT_EQ(text->Color, 0xFF3D3D3Du);  // "framecolor" over "color"
  // "framecolor" replaces only the state's Color; the font keeps the text colour from "color",
  // hence 0x10 here and not 0x3D.
  EXPECT_EQ(text->Font.Colors.TextColor.R, 0x10);
}

// The cache key is the node plus the scale in rounded hundredths. Scale 1 is noted under "%idx"
// and 1.5 under "%idx150", each holding an index into States. 1.501 becomes 150.1, rounds to 150,
// and finds the state made for 1.5.
TEST(StyleSheet, StatesAreCachedPerNodeAndRoundedScale) {
  auto store = BuiltInStore(false);
  TIniList* radio = TIniList::FindSection(store->Ini.get(), u"radiobtn");
  TIniObject* hot = TIniList::FindObject(radio, u"hot");
  TStyleState* one = store->GetState(radio, u"hot", 1.0f);
  EXPECT_EQ(store->GetState(radio, u"hot", 1.0f), one);
  TStyleState* wide = store->GetState(radio, u"hot", 1.5f);
  EXPECT_NE(wide, one);
  EXPECT_EQ(wide->Scale, 1.5f);
  const int32_t oneIndex = TIniItem::GetInt(TIniList::FindKey(hot, u"%idx"), -1);
  const int32_t wideIndex = TIniItem::GetInt(TIniList::FindKey(hot, u"%idx150"), -1);
  EXPECT_EQ(store->States[size_t(oneIndex)].get(), one);
  EXPECT_EQ(store->States[size_t(wideIndex)].get(), wide);
  EXPECT_EQ(store->GetState(radio, u"hot", 1.501f), wide);
  // A state asked without a scale has no generator until the first scale reaches it.
  TStyleState* unscaled = store->GetState(radio, u"down", 0);
  EXPECT_EQ(unscaled->Generator, nullptr);
  EXPECT_EQ(store->GetState(radio, u"down", 0), unscaled);
  // The first real scale completes the existing unscaled state in place, so pointers handed out
  // earlier stay valid and gain a generator.
  EXPECT_EQ(store->GetState(radio, u"down", 1.25f), unscaled);
  EXPECT_EQ(unscaled->Scale, 1.25f);
  EXPECT_NE(unscaled->Generator, nullptr);
  // A node first asked at a scale shares that state with a later unscaled request.
  TStyleState* first = store->GetState(radio, u"def", 2.0f);
  EXPECT_EQ(store->GetState(radio, u"def", 0), first);
}

// The result tells the caller whether its view was replaced, so an unchanged state and size must
// give false. A null state clears a held view, which counts as a change once; with nothing held it
// gives false.
TEST(StyleSheet, UpdateViewSwapsOnlyWhenTheViewChanges) {
  auto store = BuiltInStore(true);
  TStyleState* a = store->GetItemState(B("default"), u"def", 1);
  TStyleState* b = store->GetItemState(B("default"), u"hot", 1);
  Ref<TStageView> view;
  EXPECT_TRUE(TStyleState::UpdateView(a, view, 30, 20));
  TStageView* held = view.get();
  EXPECT_FALSE(TStyleState::UpdateView(a, view, 30, 20));
  // The caller's reference is the only counted one: the repeated call added none, and the state
  // does not keep the view alive. The bare pointer "held" is therefore not used after the next
  // swap.
  EXPECT_EQ(held->RefCount(), 1);
  EXPECT_TRUE(TStyleState::UpdateView(b, view, 30, 20));
  EXPECT_TRUE(TStyleState::UpdateView(nullptr, view, 30, 20));
  EXPECT_EQ(view.get(), nullptr);
  EXPECT_FALSE(TStyleState::UpdateView(nullptr, view, 30, 20));
}

// Items are found without regard to case, but the switch to a light_ section needs the exact
// lower-case name: "btn" gives [light_btn], while "Btn" stays with [btn]. A dark store keeps the
// plain sections, and an unknown name gets the default section.
TEST(StyleSheet, ItemsShareSectionsAndLightButtonsTakeTheirOwn) {
  auto light = BuiltInStore(false), dark = BuiltInStore(true);
  EXPECT_EQ(light->GetItem(B("BTN")), light->GetItem(B("btn")));
  EXPECT_EQ(light->FindItemSection(B("btn")), TIniList::FindSection(light->Ini.get(), u"light_btn"));
  EXPECT_EQ(light->FindItemSection(B("Btn")), TIniList::FindSection(light->Ini.get(), u"btn"));
  EXPECT_EQ(dark->FindItemSection(B("spdbtn")), TIniList::FindSection(dark->Ini.get(), u"spdbtn"));
  EXPECT_EQ(light->FindItemSection(B("nosuch")), light->DefaultSection);
  // The flat light states and the rounded dark ones.
  EXPECT_EQ(light->GetItemState(B("btn"), u"def", 1)->Generator->Radius, 0.0f);
  EXPECT_EQ(dark->GetItemState(B("btn"), u"def", 1)->Generator->Radius, 2.0f);
  // The test is on the darkness of "min", not on the section's name.
  std::string sheet = kBuiltInStyleSheet;
  // The count 11 is the length of "min=#383838", so only that entry changes. If the sheet no
  // longer held this text, find would return npos and replace would throw.
  sheet.replace(sheet.find("min=#383838"), 11, "min=#F0F0F0");
  auto lightDark = StoreFromText(sheet, true);
  EXPECT_FALSE(lightDark->IsDark);
  EXPECT_EQ(lightDark->FindItemSection(B("btn")), TIniList::FindSection(lightDark->Ini.get(), u"light_btn"));
}

TEST(StyleSheet, UndecodableOrEmptySheetGivesDefaults) {
  // The explicit length 3 keeps the closing zero byte, which a constructor from a plain C string
  // would drop.
  for (const std::string& text : {std::string("\xFF\xFE\x00", 3), std::string()}) {
    auto store = StoreFromText(text, false);
    EXPECT_EQ(store->MinColor, 0xFFFFFFFFu);
    EXPECT_EQ(store->MaxColor, 0xFF000000u);
    EXPECT_EQ(store->DefFone, 0xFFFFFFFFu);
    EXPECT_EQ(store->DefColor, 0xFF000000u);
    // Even with nothing usable in the sheet a lookup returns a state with a generator, so callers
    // need no null check for the state itself.
    TStyleState* s = store->GetItemState(B("btn"), u"hot", 1);
    EXPECT_EQ(s->Node, store->DefaultState);
    EXPECT_EQ(s->Generator->FrameWidth, 0.0f);
    EXPECT_EQ(s->Generator->Radius, 0.0f);
    EXPECT_EQ(store->GetIcon(u"Arrow", 8, 8, 0xFF000000u, 0), nullptr);
  }
}

// This type gets no generator even at scale 1, so GetView returns null. UpdateView then finds an
// empty view that stays empty and reports no change.
TEST(StyleSheet, NinePatchStateDrawsNothingWithoutRaising) {
  auto store = StoreFromText("[default]\nobject def\nend\n[x]\nobject def\ntyp=9PATCH\nfone=0\nend\n", false);
  TStyleState* s = store->GetItemState(B("x"), u"def", 1);
  EXPECT_EQ(s->Typ, 1);
  EXPECT_EQ(s->Generator, nullptr);
  EXPECT_EQ(s->GetView(20, 20), nullptr);
  Ref<TStageView> view;
  EXPECT_FALSE(TStyleState::UpdateView(s, view, 20, 20));
}

TEST(StyleSheet, IconsRenderFromTheSheet) {
  auto store = BuiltInStore(false);
  Ref<TImage> down = store->GetIcon(u"Arrow", 8, 8, 0xFF000000u, 90);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->GetBitmap()->Width, 8);
  // The height is 4 although 8 was asked for, so the requested size must not be taken for that of
  // the image.
  EXPECT_EQ(down->GetBitmap()->Height, 4);
  EXPECT_EQ(store->GetIcon(u"NoSuchIcon", 8, 8, 0, 0), nullptr);
  // The separator's layer colour 0.4 resolves through the scheme.
  Ref<TImage> sep = store->GetIcon(u"DropDownSep", 16, 21, 0xFF000000u, 0);
  // The layer's own colour wins over the black passed to GetIcon; column 5 lies outside the drawn
  // part and must have alpha 0.
  EXPECT_EQ(PixelAt(sep.get(), 0, 10), store->BlendColor(0.4f));
  EXPECT_EQ(PixelAt(sep.get(), 5, 10) >> 24, 0u);
}

// The rows name fields by member pointer, so one loop checks both schemes. Several values equal
// blends from the tests above: DlgFone is the blend at -0.05 in either scheme, 0xFB in light and
// 0x2F in dark.
TEST(ColourStyles, BothSchemesResolveTheirTables) {
  struct Row {
    TColor32 TColorStyles::*Field;
    TColor32 Light, Dark;
  };
  const Row rows[] = {
      {&TColorStyles::Fone, 0xFFF0F0F0u, 0xFF383838u},           {&TColorStyles::Color, 0xFF101010u, 0xFFF0F0F0u},
      {&TColorStyles::TextFone, 0xFFFFFFFFu, 0xFF262626u},       {&TColorStyles::TextFrameColor, 0xFF3D3D3Du, 0xFFCBCBCBu},
      {&TColorStyles::SelFone, 0xFF1080C0u, 0xFF0078D7u},        {&TColorStyles::SelColor, 0xFFF0F0F0u, 0xFFF0F0F0u},
      {&TColorStyles::Light3D, 0xFF3D3D3Du, 0xFFCBCBCBu},        {&TColorStyles::HiLight3D, 0xFF535353u, 0xFFB9B9B9u},
      {&TColorStyles::Shadow3D, 0xFF969696u, 0xFF828282u},       {&TColorStyles::DkShadow3D, 0xFFADADADu, 0xFF6F6F6Fu},
      {&TColorStyles::InfoFone, 0xFFFFFFE0u, 0xFFFFFFE0u},       {&TColorStyles::DlgFone, 0xFFFBFBFBu, 0xFF2F2F2Fu},
  };
  for (bool dark : {false, true}) {
    auto store = BuiltInStore(dark);
    // The two numbers are divided by 96 to give the scales: 144 / 96 = 1.5 across and 96 / 96 = 1
    // down. The states are made at the horizontal one.
    auto styles = MakeRef<TControlStyles>(store.get(), 144.0, 96.0);
    EXPECT_EQ(styles->ScaleX, 1.5);
    EXPECT_EQ(styles->ScaleY, 1.0);
    EXPECT_EQ(styles->DefState->Scale, 1.5f);
    EXPECT_NE(styles->DefState->Generator, nullptr);
    for (const Row& r : rows) EXPECT_EQ((*styles).*r.Field, dark ? r.Dark : r.Light) << &r - rows << " dark " << dark;
    EXPECT_EQ(styles->LinkColor(), dark ? 0xFF5AA5E0u : 0xFF10567Eu);
    const TFColor link = styles->LinkFont.Colors.TextColor;
    EXPECT_EQ(FColorToColor32(link, 255), styles->LinkColor());
    // A link in a dialog is drawn over the dialog's own ground, so its font must carry DlgFone as
    // back colour.
    EXPECT_EQ(FColorToColor32(styles->DlgLinkFont.Colors.BackColor, 255), styles->DlgFone);
    EXPECT_EQ(styles->IsDark(), dark);
  }
  // Without [txt] the text areas look like the window.
  auto bare = StoreFromText("[lightcolors]\nmin=#F0F0F0\nmax=#101010\n[default]\nobject def\nfone=0\ncolor=1\nend\n", false);
  auto styles = MakeRef<TColorStyles>(bare.get(), 1.0f);
  EXPECT_EQ(styles->TextState, styles->DefState);
  EXPECT_EQ(styles->TextFone, styles->Fone);
}
