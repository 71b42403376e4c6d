/*
 * Checks how the transition effects in a show's ini text are looked up, timed, split into variants
 * and edited. The tests parse a description, put a TQELEffectManager over it and ask it for
 * TEffectProp objects, which are views onto ini objects: a slide's prop holds a reference name,
 * and lookups go from there to the catalogue entry and in some cases on to the catalogue itself.
 * Props and direct TIniList calls work on the same tree, so a write through one shows in the
 * other, and the tests rely on that both to set up cases and to check results. The fixture holds
 * the description opened last and compares live object counts once the test body has ended.
 */
#include "effects/QelEffManager.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/IniTestSupport.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvIni.h"
#include "foundation/zuExceptions.h"
#include "package/kvFileAccessor.h"
#include "slides/kvQelSource.h"

using namespace qel;
using qeltest::ParseIni;
using qeltest::WrittenText;

namespace {

std::string U8(const UString& text) { return std::string(TByteString::FromUnicode(text).View()); }

// Every object made by a test is gone at its end: props hold their ini objects, the manager its
// props, the description its items.
class EffectCatalogueTest : public testing::Test {
 protected:
  // Runs after the test body has returned, so managers, props and descriptions held in its locals
  // are already released here.
  void TearDown() override {
    // The fixture's own reference has to go before the count, or the description would be reported
    // as leaked.
    Ini.reset();
    EXPECT_EQ(LiveObjectCount(), live_) << "an object leaked";
  }

  // Replaces Ini, so after a second call the fixture refers to the newer description; a test that
  // still needs the earlier one must keep its own Ref to it. The explicit 800 x 600 takes
  // precedence over any opt_scr_width in the text.
  Ref<TQELEffectManager> Open(std::string_view text) {
    Ini = ParseIni(text);
    return MakeRef<TQELEffectManager>(Ini.get(), 800, 600);
  }

  Ref<TIniFile> Ini;

 private:
  // Taken while the fixture is constructed, before the body runs. GoogleTest builds a new fixture
  // for each test, so objects alive from elsewhere are part of the baseline and do not count as
  // leaks.
  size_t live_ = LiveObjectCount();
};

// A show of four slides: slide 1 names no effect, slide 2 "fade", slide 3 the custom "stars"
// overriding one option, slide 4 "fade" with a time of its own.
constexpr std::string_view kShow = R"([Main]
opt_scr_width=1024
object TheEffect: AnEffect
  time=1500
  smoothline=0.25
  object fade: dissolve
    caption=Fade
    stdidx=2
    key=fadeopts
    fadeopts=10
  end
  object stars: custom
    caption=Stars
    key=a,b
    sectionfield=a,b
    a=011
    b=10
    slide_010_10=twinkle
    slide_010_01=burst
    userprops=3
    prop1=caption:Speed;id:speed;kind:int
    prop2=id:a
    prop3=
    speed=5
    bstyle=3
    bcolor1=255
  end
end

[Times]
opt_slidescount=4

[Slide1]
Duration=3000

[Slide2]
object TheEffect: AnEffect
  ref=fade
end

[Slide3]
object TheEffect: AnEffect
  ref=Stars
  b=01
  speed=9
end

[Slide4]
object TheEffect: AnEffect
  ref=fade
  time=700
end
)";

TEST_F(EffectCatalogueTest, MissingCatalogueIsAddedWithItsDefaultTime) {
  Ref<TQELEffectManager> manager = Open("[Main]\nopt_scr_width=1280\n");
  // The text has a Main section but no effect object, so whatever is found here was put there by
  // the manager's constructor.
  TIniObject* catalogue = TIniList::FindObjectWithValue(TIniList::FindSection(Ini.get(), u"Main"), u"TheEffect",
                                                        u"AnEffect");
  ASSERT_NE(catalogue, nullptr);
  EXPECT_EQ(catalogue, manager->Catalogue());
  EXPECT_EQ(manager->GetDefaultTime(), 2000);
  EXPECT_EQ(manager->GetDefaultTimeText(), u"2000");
  // An index that names no slide yields the default time rather than an error.
  EXPECT_EQ(manager->GetEffectTime(-1), 2000);
  // Only the built-ins: nothing checked, no slides.
  EXPECT_EQ(manager->GetEffectCount(), 3);
  EXPECT_FALSE(manager->AnyChecked());
  EXPECT_EQ(manager->GetSlideCount(), 0);
  EXPECT_EQ(manager->GetSlideEffectProp(0), nullptr);

  // An existing catalogue is kept as it is.
  Ref<TQELEffectManager> again = MakeRef<TQELEffectManager>(Ini.get(), 1, 1);
  // Building a second manager on the same description must find the object added by the first, not
  // add another. This has to be compared before the next Open, since catalogue points into the
  // description that Ini holds now.
  EXPECT_EQ(again->Catalogue(), catalogue);
  Ref<TQELEffectManager> show = Open(kShow);
  EXPECT_EQ(show->GetDefaultTime(), 1500);
}

TEST_F(EffectCatalogueTest, ScreenSizeComesFromTheCallerOrTheDescription) {
  struct Case {
    int32_t Width, Height, ExpectedWidth, ExpectedHeight;
  };
  // Opened to fill Ini; the managers under test are built on that description below with sizes of
  // their own.
  Ref<TQELEffectManager> manager = Open(kShow);
  // Width and height are decided separately, and a value of zero or less counts as not given. For
  // {-5, 720} the width comes from opt_scr_width=1024 while the height stays 720; for {0, 0} the
  // height becomes 1080, because the show has no opt_scr_height.
  for (const Case& c : {Case{800, 600, 800, 600}, Case{0, 0, 1024, 1080}, Case{-5, 720, 1024, 720}}) {
    Ref<TQELEffectManager> sized = MakeRef<TQELEffectManager>(Ini.get(), c.Width, c.Height);
    EXPECT_EQ(sized->GetScreenWidth(), c.ExpectedWidth);
    EXPECT_EQ(sized->GetScreenHeight(), c.ExpectedHeight);
  }
  // A plain try block instead of EXPECT_THROW, because the message is checked too. rfind with
  // position 0 tests for a prefix, which leaves the line number at the end of the message free to
  // change.
  try {
    MakeRef<TQELEffectManager>(nullptr, 1, 1);
    ADD_FAILURE() << "no assertion for a missing description";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(u"There is no IniFile for EffectRuller (QelEffManager, line ", 0), 0u);
  }
}

TEST_F(EffectCatalogueTest, SlideWithoutEffectGetsDefaultReference) {
  Ref<TQELEffectManager> manager = Open(kShow);
  // Slide indexes count from 0 while section names count from 1, so index 0 is [Slide1]. The call
  // is not a pure read: it adds the effect object that the section lacks.
  TEffectProp* first = manager->GetSlideEffectProp(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsReference());
  EXPECT_EQ(first->GetRefName(), u"default");
  EXPECT_EQ(TEffectProp::GetStdIndex(first), 0);
  // The reference is now part of the slide's section, and kept by the manager.
  TIniObject* added =
      TIniList::FindObjectWithValue(TIniList::FindSection(Ini.get(), u"Slide1"), u"TheEffect", u"AnEffect");
  EXPECT_EQ(first->Object(), added);
  // Adding the reference must leave the section's other keys alone.
  EXPECT_EQ(IniReadString(Ini.get(), u"Slide1", u"Duration", u""), u"3000");
  // GetSlideEffectProp returns the prop the manager keeps for the slide, whereas GetSlideEffect
  // makes a new prop. Both are bound to the same ini object, so an edit through one is seen by the
  // other.
  EXPECT_EQ(manager->GetSlideEffectProp(0), first);
  Ref<TEffectProp> fresh = manager->GetSlideEffect(0);
  EXPECT_NE(fresh.get(), first);
  EXPECT_EQ(fresh->Object(), added);

  // Outside the slide count, or without a section, there is nothing.
  EXPECT_EQ(manager->GetSlideEffectProp(4), nullptr);
  // The show has four slides, so the valid indexes are 0 to 3; values on either side give null
  // instead of throwing.
  EXPECT_EQ(manager->GetSlideEffectProp(-1), nullptr);
  EXPECT_EQ(manager->GetSlideEffect(7), nullptr);
}

TEST_F(EffectCatalogueTest, BuiltinsFillInWhatTheCatalogueLacks) {
  Ref<TQELEffectManager> manager = Open(R"([Main]
object TheEffect: AnEffect
  object fade: dissolve
  end
  object Quick: custom
    caption=Mine
  end
end
)");
  // Two entries of its own plus two built-ins. The third built-in, quick, is left out because the
  // catalogue's Quick already has that name when case is ignored. Built-ins come after the
  // catalogue's entries, so indexes 0 and 1 follow the order of the text.
  ASSERT_EQ(manager->GetEffectCount(), 4);
  EXPECT_EQ(manager->GetEffect(0)->GetRefName(), u"fade");
  EXPECT_EQ(manager->GetEffect(2)->GetRefName(), u"default");
  EXPECT_EQ(manager->GetEffect(3)->GetRefName(), u"defowntime");
  EXPECT_EQ(manager->GetEffect(4), nullptr);
  // Asking twice gives the same prop, so pointers to entries can be compared, as the next lines
  // do.
  EXPECT_EQ(manager->GetEffect(0), manager->GetEffect(0));
  EXPECT_EQ(manager->FindEffect(u"QUICK"), manager->GetEffect(1));
  // IndexOfEffect counts the catalogue's own entries and answers -1 for a built-in, although
  // GetEffect and FindEffect do return built-ins.
  EXPECT_EQ(manager->IndexOfEffect(u"quick"), 1);
  EXPECT_EQ(manager->IndexOfEffect(u"default"), -1);

  struct Builtin {
    const char16_t* Name;
    const char16_t* Group;
  };
  for (const Builtin& b : {Builtin{u"default", u"GroupFromProjectOptions"},
                           Builtin{u"defowntime", u"GroupFromProjectOptions"}}) {
    TEffectProp* prop = manager->FindEffect(b.Name);
    ASSERT_NE(prop, nullptr);
    EXPECT_FALSE(prop->IsReference());
    EXPECT_EQ(prop->GetBaseName(), b.Name);
    EXPECT_EQ(prop->GetValue(u"caption"), b.Name);
    EXPECT_EQ(prop->GetValue(u"group"), b.Group);
    EXPECT_EQ(prop->GetValue(u"islocal"), u"1");
    // The built-in's ini object has no owner: it is not part of the description and would not be
    // written out with it.
    EXPECT_EQ(prop->Object()->Owner(), nullptr);
    EXPECT_EQ(manager->FindEffect(b.Name), prop);
  }

  // The switch works at once on a manager already in use: default is no longer found even though
  // its prop was handed out just above.
  manager->IncludeBuiltins = false;
  EXPECT_EQ(manager->GetEffectCount(), 2);
  EXPECT_EQ(manager->GetEffect(2), nullptr);
  EXPECT_EQ(manager->FindEffect(u"default"), nullptr);
}

TEST_F(EffectCatalogueTest, ReferencesResolveThroughTheirEntryToTheCatalogue) {
  Ref<TQELEffectManager> manager = Open(kShow);
  TEffectProp* fade = manager->GetSlideEffectProp(1);
  TEffectProp* stars = manager->GetSlideEffectProp(2);
  TEffectProp* ownTime = manager->GetSlideEffectProp(3);
  TEffectProp* entry = manager->FindEffect(u"stars");
  // A reference to an entry that does not exist, for the cases where the lookup cannot reach a
  // catalogue entry.
  Ref<TEffectProp> none = manager->CreateEffectProp(*TIniObject::Create(*Ini, u"TheEffect", u"AnEffect"));
  TIniList::WriteString(none->Object(), u"ref", u"gone");

  struct Case {
    TEffectProp* Prop;
    const char16_t* Name;
    const char16_t* Expected;
  };
  // The search order for a reference is its own key, then the key of the entry it names. The
  // catalogue itself is consulted for time, and for other keys when no entry was found: smoothline
  // is empty through stars but 0.25 through the reference to "gone".
  const Case cases[] = {
      {stars, u"b", u"01"},                // its own override
      {stars, u"a", u"011"},               // the entry's
      {stars, u"smoothline", u""},         // an entry that has no such key ends the search
      {stars, u"caption", u"Stars"},       // always the entry's
      {stars, u"ref", u"Stars"},
      {fade, u"caption", u"Fade"},
      {ownTime, u"time", u"700"},
      {fade, u"time", u"1500"},            // entries keep their time in the catalogue
      {entry, u"time", u"1500"},
      {entry, u"b", u"10"},
      {entry, u"smoothline", u""},         // a definition reads only its own keys
      {none.get(), u"smoothline", u"0.25"},      // a reference to a missing entry reads the catalogue
      {none.get(), u"caption", u""},
      {manager->FindEffect(u"defowntime"), u"time", u"1500"},
      {manager->FindEffect(u"quick"), u"time", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Prop->GetRefName()) + " " + U8(c.Name));
    EXPECT_EQ(c.Prop->GetValue(c.Name), c.Expected);
  }

  // A reference reports the kind of the entry it names, here custom; when there is no such entry,
  // its own reference name comes back instead.
  EXPECT_EQ(stars->GetBaseName(), u"custom");
  EXPECT_EQ(entry->GetBaseName(), u"custom");
  EXPECT_EQ(none->GetBaseName(), u"gone");
  // GetValue gives 1500 for this slide, yet there is no item behind that value. For the entry,
  // GetItem returns the catalogue's own time item, so changing that item changes the time shared
  // by the entries.
  EXPECT_EQ(fade->GetItem(u"time", false), nullptr);
  EXPECT_EQ(entry->GetItem(u"time", false), TIniList::FindKey(manager->Catalogue(), u"time"));
}

TEST_F(EffectCatalogueTest, StandardIndexFollowsTheReference) {
  Ref<TQELEffectManager> manager = Open(kShow);
  // Makes a prop whose one setting is its reference name, so that the expected index depends on
  // that name alone.
  auto reference = [&](const char16_t* ref) {
    Ref<TEffectProp> prop = manager->CreateEffectProp(*TIniObject::Create(*Ini, u"TheEffect", u"AnEffect"));
    TIniList::WriteString(prop->Object(), u"ref", ref);
    return prop;
  };
  struct Case {
    // Held by Ref so that the props made inside the initialiser below stay alive through the loop.
    Ref<TEffectProp> Prop;
    int32_t Expected;
  };
  // fade gets 2 from its stdidx key, and stars gets -1 as a custom entry without one. The
  // built-ins have fixed indexes 0, 1 and 3, found without regard to case. An unknown name also
  // gives 2, so that number alone does not show that an entry was found.
  const Case cases[] = {
      {reference(u"fade"), 2},    {reference(u"stars"), -1},    {reference(u"default"), 0},
      {reference(u"DefOwnTime"), 1}, {reference(u"quick"), 3}, {reference(u"unknown"), 2},
      {Ref<TEffectProp>::Share(manager->FindEffect(u"fade")), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Prop->GetRefName()));
    EXPECT_EQ(TEffectProp::GetStdIndex(c.Prop.get()), c.Expected);
  }
  // A null prop is allowed and gets the same index as quick.
  EXPECT_EQ(TEffectProp::GetStdIndex(nullptr), 3);
}

TEST_F(EffectCatalogueTest, TimeOfEachKindOfReference) {
  // fade's choices are mixed, so something is checked; with "fadeopts" all "0" nothing is.
  for (bool anyChecked : {true, false}) {
    SCOPED_TRACE(anyChecked ? "some entry checked" : "nothing checked");
    Ref<TQELEffectManager> manager = Open(kShow);
    if (!anyChecked) {
      // The choices are cleared through the entries' own ini objects. For stars it is enough to
      // clear a: b still has a "1", but a key with no choice at all makes the whole entry
      // unchecked.
      TIniList::WriteString(manager->FindEffect(u"fade")->Object(), u"fadeopts", u"00");
      TIniList::WriteString(manager->FindEffect(u"stars")->Object(), u"a", u"000");
    }
    // Guards the setup, since the expected times below depend on it.
    ASSERT_EQ(manager->AnyChecked(), anyChecked);
    auto timeOf = [&](const char* lines) {
      Ref<TIniFile> part = ParseIni(std::string("object TheEffect: AnEffect\n") + lines + "end\n");
      // The prop is bound to an object from a separate small description, while its reference is
      // resolved in the manager's catalogue. That way one manager can answer for many variations
      // without changes to its slides.
      Ref<TEffectProp> prop = manager->CreateEffectProp(*TIniList::FirstObject(part.get()));
      return prop->GetTime();
    };
    // The catalogue's time applies while something is checked; otherwise the effect takes no time.
    int32_t ifChecked = anyChecked ? 1500 : 0;
    // A reference to default ignores a time key of its own: 900 is written, but the catalogue's
    // 1500 or 0 comes back. The next cases show that quick is 0 whatever is written, and that
    // defowntime uses its own key, or 0 without one, whether or not anything is checked.
    EXPECT_EQ(timeOf("ref=default\ntime=900\n"), ifChecked);
    EXPECT_EQ(timeOf("ref=quick\ntime=900\n"), 0);
    EXPECT_EQ(timeOf("ref=defowntime\ntime=900\n"), 900);
    EXPECT_EQ(timeOf("ref=defowntime\n"), 0);
    // For an ordinary entry the slide's own time wins over the catalogue's, but it too drops to 0
    // when nothing is checked.
    EXPECT_EQ(timeOf("ref=fade\ntime=900\n"), anyChecked ? 900 : 0);
    EXPECT_EQ(timeOf("ref=fade\n"), ifChecked);
    // Asked directly, an entry or built-in reports the catalogue's time in both rounds; the drop
    // to 0 concerns references.
    EXPECT_EQ(manager->FindEffect(u"fade")->GetTime(), 1500);
    EXPECT_EQ(manager->FindEffect(u"default")->GetTime(), 1500);
    EXPECT_EQ(manager->GetEffectTime(3), anyChecked ? 700 : 0);
  }
}

TEST_F(EffectCatalogueTest, TimeWithoutOwnKeyIsStableAndLeavesTheDescriptionAlone) {
  Ref<TQELEffectManager> manager = Open(kShow);
  manager->GetSlideEffectProp(1);  // made before the snapshot: only the time query is watched
  std::string before = WrittenText(*Ini);
  EXPECT_EQ(manager->GetEffectTime(1), 1500);
  // The repeated query would expose a first call that had stored the time it worked out as a key
  // of the slide.
  EXPECT_EQ(manager->GetEffectTime(1), 1500);
  EXPECT_EQ(manager->GetSlideEffectProp(1)->GetTime(), 1500);
  qeltest::ExpectSameText(WrittenText(*Ini), before);
  // The default follows the catalogue.
  TIniList::WriteString(manager->Catalogue(), u"time", u"2500");
  // Had 1500 been copied into the slide's object by the earlier queries, this would still read
  // 1500 instead of following the new value.
  EXPECT_EQ(manager->GetEffectTime(1), 2500);
}

TEST_F(EffectCatalogueTest, CheckedStateCombinesTheOptionChoices) {
  struct Case {
    const char* Keys;
    int32_t Expected;
  };
  // The states are 0 for nothing chosen, 1 for some and 2 for all. With several keys the result
  // equals the lowest state among them: p=111 is 2 and q=010 is 1, which gives 1, while p=010 with
  // q=000 gives 0.
  const Case cases[] = {
      {"key=p,q\np=111\nq=010\n", 1},  // one key mixed
      {"key=p,q\np=111\nq=11\n", 2},
      {"key=p,q\np=010\nq=000\n", 0},  // one key without a choice is enough
      {"key=p\np=\n", 0},
      {"checked=1\n", 2},              // no option keys: the whole entry's switch
      {"checked=0\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    Ref<TQELEffectManager> manager =
        Open(std::string("[Main]\nobject TheEffect: AnEffect\n  object e: dissolve\n") + c.Keys + "  end\nend\n");
    EXPECT_EQ(manager->FindEffect(u"e")->IsChecked(), c.Expected);
    // The catalogue holds a single entry of its own, so the manager's answer depends on that entry
    // and a mixed state counts as checked.
    EXPECT_EQ(manager->AnyChecked(), c.Expected != 0);
  }
}

TEST_F(EffectCatalogueTest, VariantsOfACustomEffect) {
  Ref<TQELEffectManager> manager = Open(kShow);
  TEffectProp* entry = manager->FindEffect(u"stars");
  // One variant for each combination of choices: a=011 has three positions and b=10 has two, so 3
  // * 2 = 6. The last key runs fastest, so index = position in a * 2 + position in b; index 3 is
  // position 1 in both, written 010 and 01.
  ASSERT_EQ(entry->CountVariants(), 6);
  // Variant 3 is the choices 010 of a and 01 of b; b has no "1" there, so it does not apply.
  EXPECT_EQ(TIniItem::GetName(entry->GetVariantItem(3)), u"slide_010_01");
  EXPECT_EQ(TIniItem::GetString(entry->GetVariantItem(3)), u"burst");
  EXPECT_FALSE(entry->SelectVariant(3));
  EXPECT_EQ(TIniItem::GetName(entry->GetVariantItem(2)), u"slide_010_10");
  // A variant is selected when both of its positions hold a "1". a=011 allows positions 1 and 2,
  // b=10 allows position 0, which gives indexes 1 * 2 + 0 = 2 and 2 * 2 + 0 = 4. Index 4 is
  // selected although the entry has no slide_001_10 item, so being selected does not mean that a
  // slide is named.
  bool expected[6] = {false, false, true, false, true, false};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(entry->SelectVariant(i), expected[i]) << i;
  EXPECT_EQ(entry->GetVariantItem(0), nullptr);  // no item for choices 100 and 10
  EXPECT_FALSE(entry->SelectVariant(6));
  EXPECT_FALSE(entry->SelectVariant(-1));
  EXPECT_EQ(entry->GetVariantItem(-1), nullptr);

  // A slide's own choices pick among the same variants: b = 01 selects variants 3 and 5.
  TEffectProp* slide = manager->GetSlideEffectProp(2);
  EXPECT_EQ(slide->CountVariants(), 6);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(slide->SelectVariant(i), i == 3 || i == 5) << i;
  // The slide changes which variants are selected, but the items that name their slides are still
  // the entry's.
  EXPECT_EQ(slide->GetVariantItem(3), entry->GetVariantItem(3));

  // Other kinds have none.
  TEffectProp* fade = manager->FindEffect(u"fade");
  EXPECT_EQ(fade->CountVariants(), 0);
  EXPECT_EQ(manager->GetSlideEffectProp(1)->CountVariants(), 0);
  for (int32_t i = -1; i < 3; ++i) EXPECT_FALSE(fade->SelectVariant(i)) << i;
}

TEST_F(EffectCatalogueTest, CustomEffectWithoutOptionsHasOneVariant) {
  // An empty sectionfield and one that names just "checked" must behave alike: neither offers
  // choices to combine, so a single variant remains.
  for (const char* fields : {"", "sectionfield=checked\n"}) {
    SCOPED_TRACE(fields);
    Ref<TQELEffectManager> manager = Open(std::string("[Main]\nobject TheEffect: AnEffect\n  object glow: custom\n") +
                                          fields + "  end\nend\n[Times]\nopt_slidescount=1\n[Slide1]\n"
                                          "object TheEffect: AnEffect\n  ref=glow\nend\n");
    TEffectProp* entry = manager->FindEffect(u"glow");
    EXPECT_EQ(entry->CountVariants(), 1);
    // The single variant's slide is named after the entry.
    TIniItem* item = entry->GetVariantItem(0);
    // The entry's text has no slide_1 key, so both the item's name and its value are supplied by
    // the lookup.
    EXPECT_EQ(TIniItem::GetName(item), u"slide_1");
    EXPECT_EQ(TIniItem::GetString(item), u"glow");
    EXPECT_EQ(entry->GetVariantItem(1), nullptr);
    // A slide that names it plays it; in the catalogue it counts only when checked.
    EXPECT_TRUE(manager->GetSlideEffectProp(0)->SelectVariant(0));
    EXPECT_FALSE(entry->SelectVariant(0));
    TIniList::WriteString(entry->Object(), u"checked", u"1");
    EXPECT_TRUE(entry->SelectVariant(0));
  }
}

TEST_F(EffectCatalogueTest, MissingVariantSlideIsMadeAsDefaultEffectSlide) {
  Ref<TQELEffectManager> manager = Open(kShow);
  TEffectProp* slide = manager->GetSlideEffectProp(2);
  // With false the call is a pure lookup. Variant 3 is named "burst" in the catalogue, but the
  // show has no section for it yet.
  EXPECT_EQ(slide->GetVariantSection(3, false), nullptr);
  TIniList* section = slide->GetVariantSection(3, true);
  ASSERT_NE(section, nullptr);
  // The section's name is "effect_" followed by the variant's value, and the section is added to
  // the description itself.
  EXPECT_EQ(section, TIniList::FindSection(Ini.get(), u"effect_burst"));
  // Asking again, even with creation allowed, must return the same section and not a second one.
  EXPECT_EQ(slide->GetVariantSection(3, true), section);
  EXPECT_EQ(slide->GetEffectSection(u"burst", false), section);
  EXPECT_EQ(TIniList::ReadString(section, u"CoverMode", u""), u"1");
  EXPECT_EQ(TIniList::ReadString(section, u"ScaleMode", u""), u"1");

  // Buffer 2 first, then buffer 1, which alone moves by its end.
  TObjectList* objects = section->Objects();
  ASSERT_EQ(TObjectList::GetCount(objects), 2);
  UString guids[2];
  for (int32_t k = 0; k < 2; ++k) {
    TIniObject* image = TObjectList::GetObject(objects, k);
    // Maps list position to buffer number: position 0 is buffer 2 and position 1 is buffer 1.
    int32_t buffer = 2 - k;
    SCOPED_TRACE(buffer);
    EXPECT_EQ(TIniItem::GetName(image), u"Effect buffer " + IntToText(buffer));
    EXPECT_EQ(TIniItem::GetString(image), u"Image");
    EXPECT_EQ(TIniList::ReadString(image, u"ReplaceWithEffectBuffer", u""), IntToText(buffer));
    EXPECT_EQ(TIniList::ReadString(image, u"Antialiased", u""), u"0");
    EXPECT_EQ(TIniList::ReadString(image, u"FitMode", u""), u"PlaceInto");
    guids[k] = TIniList::ReadString(image, u"GUID", u"");
    TGUID guid;
    EXPECT_TRUE(TryTextToGUID(guids[k], guid));
    TIniObject* start = TIniList::FindObjectWithValue(image, u"KeyPoint1", u"KeyPoint");
    TIniObject* end = TIniList::FindObjectWithValue(image, u"KeyPoint2", u"KeyPoint");
    ASSERT_TRUE(start && end);
    EXPECT_EQ(start->Count(), 0);
    EXPECT_EQ(TIniList::ReadString(end, u"Origin", u""), u"SlideEnd");
    // The fallback "none" tells an absent key from an empty one: buffer 2 must have no Position at
    // all.
    EXPECT_EQ(TIniList::ReadString(end, u"Position", u"none"), buffer == 1 ? u"0,200" : u"none");
  }
  // Each image needs an identifier of its own; a constant in the creating code would pass the
  // format check above but fail here.
  EXPECT_NE(guids[0], guids[1]);
}

TEST_F(EffectCatalogueTest, CopiedSectionCarriesUserPropsAndBackground) {
  Ref<TQELEffectManager> manager = Open(std::string(kShow) + "\n[effect_burst]\nCoverMode=0\nDuration=1200\n");
  TEffectProp* slide = manager->GetSlideEffectProp(2);
  // Taken after the slide's prop was fetched, so that the comparison below watches CopySection
  // alone.
  std::string before = WrittenText(*Ini);
  Ref<TIniList> copy = slide->CopySection(3);
  ASSERT_TRUE(copy);
  // The user properties and background go into the copy; the show's own effect_burst section stays
  // as it was.
  qeltest::ExpectSameText(WrittenText(*Ini), before);
  EXPECT_EQ(copy->Owner(), nullptr);
  EXPECT_EQ(TIniItem::GetName(copy.get()), u"effect_burst");
  EXPECT_EQ(TIniList::ReadString(copy.get(), u"Duration", u""), u"1200");

  // Descriptor 1 with the slide's own value; descriptor 2 is an option field, 3 is empty.
  TIniObject* container = TIniList::FindObjectWithValue(copy.get(), u"Container", u"Root");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(TIniList::ReadString(container, u"prop1", u""), u"caption:Speed;id:speed;kind:int");
  // The entry has speed=5 and the slide speed=9, so this shows that the slide's value wins.
  EXPECT_EQ(TIniList::ReadString(container, u"speed", u""), u"9");
  EXPECT_EQ(TIniList::FindKey(container, u"prop2"), nullptr);
  EXPECT_EQ(TIniList::FindKey(container, u"a"), nullptr);
  EXPECT_EQ(TIniList::FindKey(container, u"prop3"), nullptr);

  // Background style 3 of the entry, the screen size of the manager, cover mode on.
  struct Key {
    const char16_t* Name;
    const char16_t* Value;
  };
  // bstyle and bcolor1 are read through the reference from the entry. bcolor2 and bcolorStyle are
  // set nowhere, so 0 and 1 are defaults. CoverMode=1 replaces the 0 in the section copied from,
  // and the screen size is the manager's 800 x 600, not the 1024 in the text.
  for (const Key& k : {Key{u"CustomEffBg", u"0"}, Key{u"bstyle", u"3"}, Key{u"bcolor1", u"255"},
                       Key{u"bcolor2", u"0"}, Key{u"bcolorStyle", u"1"}, Key{u"TransparentBg", u"0"},
                       Key{u"CoverMode", u"1"}, Key{u"opt_scr_width", u"800"}, Key{u"opt_scr_height", u"600"}}) {
    EXPECT_EQ(TIniList::ReadString(copy.get(), k.Name, u"(none)"), k.Value) << U8(k.Name);
  }
  EXPECT_EQ(slide->CopySection(0), nullptr);  // a variant without a slide item
}

TEST_F(EffectCatalogueTest, BackgroundKeysByStyle) {
  struct Case {
    const char* Entry;
    const char* Expected;  // the keys written, in order
  };
  // Only the keys that belong to the chosen style are written, with defaults where the entry is
  // silent: style 2 without bsize gets 100, but an absent bfn is left out. Style 4 changes the
  // default of CustomEffBg from 0 to 3, and an explicit 5 is kept. An unknown style such as 9 is
  // treated as none, so even its bstyle key is dropped.
  const Case cases[] = {
      {"", "CustomEffBg=0 TransparentBg=0"},
      {"bstyle=1\nbcolor=123\n", "CustomEffBg=0 bstyle=1 bcolor=123 TransparentBg=0"},
      {"bstyle=1\n", "CustomEffBg=0 bstyle=1 bcolor=0 TransparentBg=0"},
      {"bstyle=2\nbfn=sky.jpg\nbsize=80\n", "CustomEffBg=0 bstyle=2 bfn=sky.jpg bsize=80 TransparentBg=0"},
      {"bstyle=2\n", "CustomEffBg=0 bstyle=2 bsize=100 TransparentBg=0"},
      {"bstyle=3\nbcolor2=7\nbcolorStyle=2\n",
       "CustomEffBg=0 bstyle=3 bcolor1=16711680 bcolor2=7 bcolorStyle=2 TransparentBg=0"},
      {"bstyle=4\nCustomEffBg=5\nTransparentBg=1\n", "CustomEffBg=5 bstyle=4 TransparentBg=1"},
      {"bstyle=4\n", "CustomEffBg=3 bstyle=4 TransparentBg=0"},
      {"bstyle=9\nbcolor=1\n", "CustomEffBg=0 TransparentBg=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Entry);
    Ref<TQELEffectManager> manager =
        Open(std::string("[Main]\nobject TheEffect: AnEffect\n  object e: custom\n") + c.Entry + "  end\nend\n");
    Ref<TIniSection> section = MakeRef<TIniSection>();
    manager->FindEffect(u"e")->ApplyBackground(*section);
    std::string written;
    for (int32_t i = 0; i < section->Count(); ++i) {
      std::string name = U8(TIniItem::GetName(section->Item(i)));
      // Cover mode and screen size are covered by CopiedSectionCarriesUserPropsAndBackground;
      // leaving them out keeps the expected strings to the keys that depend on the style.
      if (name == "CoverMode" || name.rfind("opt_scr_", 0) == 0) continue;
      written += (written.empty() ? "" : " ") + name + "=" + U8(TIniItem::GetString(section->Item(i)));
    }
    EXPECT_EQ(written, c.Expected);
  }
}

TEST_F(EffectCatalogueTest, CirclesOfReferencesEndWithoutAnswer) {
  Ref<TQELEffectManager> manager = Open(R"([Main]
object TheEffect: AnEffect
  smoothline=0.5
  object self: AnEffect
    ref=self
  end
  object ping: AnEffect
    ref=pong
  end
  object pong: AnEffect
    ref=ping
    key=x
  end
end
)");
  for (const char16_t* name : {u"self", u"ping", u"pong"}) {
    TEffectProp* prop = manager->FindEffect(name);
    ASSERT_NE(prop, nullptr);
    // A circle is treated like a reference to an entry that does not exist: the catalogue's own
    // value is still found, but there is no caption, variant or kind-specific answer.
    EXPECT_EQ(prop->GetValue(u"smoothline"), u"0.5");
    EXPECT_EQ(prop->GetValue(u"caption"), u"");
    EXPECT_EQ(prop->CountVariants(), 0);
    EXPECT_EQ(prop->GetVariantItem(0), nullptr);
    EXPECT_FALSE(prop->SelectVariant(0));
    // The results of these two calls are not specified here; what matters is that they return
    // instead of following the circle forever.
    prop->GetBaseName();
    TEffectProp::GetStdIndex(prop);
    Ref<TIniSection> section = MakeRef<TIniSection>();
    prop->ApplyBackground(*section);
    // Without a real entry nothing is written, not even the CustomEffBg and TransparentBg keys
    // that an entry without a style gets.
    EXPECT_EQ(section->Count(), 0);
  }
  // ping has no key line of its own, so its key list was taken from pong one step along the
  // circle.
  EXPECT_EQ(manager->FindEffect(u"ping")->KeyList.GetUnicode(0), u"x");
  EXPECT_FALSE(manager->AnyChecked());
}

TEST_F(EffectCatalogueTest, RenamingThroughASlideKeepsTheSlidesEffect) {
  Ref<TQELEffectManager> manager = Open(kShow);
  TEffectProp* slide = manager->GetSlideEffectProp(1);
  // Renaming through a reference acts on the entry it names and updates the slide's reference to
  // match, while the slide keeps its own ini object. Changing just one of the two would leave the
  // slide pointing at a name that no longer exists.
  slide->Rename(u"blend", u"dissolve");
  EXPECT_EQ(slide->Object(), TIniList::FindObjectWithValue(TIniList::FindSection(Ini.get(), u"Slide2"), u"TheEffect",
                                                           u"AnEffect"));
  EXPECT_TRUE(slide->IsReference());
  EXPECT_EQ(slide->GetRefName(), u"blend");
  // The entry keeps its place in the catalogue, index 0, and the caption check below shows that
  // its keys survive.
  EXPECT_EQ(manager->IndexOfEffect(u"blend"), 0);
  EXPECT_EQ(slide->GetValue(u"caption"), u"Fade");

  TEffectProp* entry = manager->FindEffect(u"blend");
  entry->Rename(u"wipe", u"custom");
  EXPECT_EQ(entry->GetBaseName(), u"custom");
  manager->ReadOnly = true;
  // On a read-only manager Rename does nothing and raises no error, so a caller has to look at the
  // name to learn whether it took effect.
  entry->Rename(u"other", u"dissolve");
  EXPECT_EQ(entry->GetRefName(), u"wipe");
}

TEST_F(EffectCatalogueTest, RemovedEntryLeavesTheCatalogue) {
  Ref<TQELEffectManager> manager = Open(kShow);
  TEffectProp* fade = manager->FindEffect(u"fade");
  manager->ReadOnly = true;
  // Unlike Rename, RemoveEffect reports a refusal through its result.
  EXPECT_FALSE(manager->RemoveEffect(fade));
  manager->ReadOnly = false;
  EXPECT_FALSE(manager->RemoveEffect(manager->FindEffect(u"quick")));  // a built-in
  EXPECT_TRUE(manager->RemoveEffect(fade));
  EXPECT_EQ(manager->IndexOfEffect(u"fade"), -1);
  // The entries after the removed one move up, so an index remembered from before now means a
  // different effect.
  EXPECT_EQ(manager->GetEffect(0)->GetRefName(), u"stars");
  // One remaining entry, stars, plus the three built-ins.
  EXPECT_EQ(manager->GetEffectCount(), 4);
  // The slides that named it fall back to the catalogue's values.
  EXPECT_EQ(manager->GetSlideEffectProp(1)->GetValue(u"caption"), u"");
  // The index 2 now comes from the rule for unknown names; it happens to equal the stdidx that
  // fade had.
  EXPECT_EQ(TEffectProp::GetStdIndex(manager->GetSlideEffectProp(1)), 2);
}

TEST_F(EffectCatalogueTest, AssignCopiesAnEntryWithItsVariantSlides) {
  Ref<TQELEffectManager> target = Open("[Main]\nobject TheEffect: AnEffect\n  object mine: custom\n    a=1\n  end\nend\n");
  // Must come before the second Open, which replaces Ini and would leave the test without a way to
  // read the target's description.
  Ref<TIniFile> targetIni = Ini;
  Ref<TQELEffectManager> source = Open(std::string(kShow) + "\n[effect_twinkle]\nDuration=4321\n");
  TEffectProp* mine = target->FindEffect(u"mine");
  // The source entry belongs to another description, so its keys and variant slides have to be
  // copied across files.
  mine->Assign(*source->FindEffect(u"stars"), true);
  // The target keeps its own name while its options are replaced: a=1 becomes 011, and the key
  // list grows to a and b, which gives the same six variants as the source.
  EXPECT_EQ(mine->GetRefName(), u"mine");
  EXPECT_EQ(mine->GetValue(u"a"), u"011");
  EXPECT_EQ(mine->KeyList.Count(), 2);
  EXPECT_EQ(mine->CountVariants(), 6);
  // The variant slide the source has came along; the one it lacks was not invented.
  EXPECT_EQ(IniReadString(targetIni.get(), u"effect_twinkle", u"Duration", u""), u"4321");
  EXPECT_EQ(TIniList::FindSection(targetIni.get(), u"effect_burst"), nullptr);
}

TEST_F(EffectCatalogueTest, ShowSourceMakesTheCatalogueForItsScreen) {
  Ref<TRealFileSource> files = MakeRef<TRealFileSource>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TIniFile> description = ParseIni(kShow);
  // Set before the source is built, so that the last check on the manager shows slide 4 still
  // using its own time of 700 and not a value taken from this 9000.
  TIniList::WriteString(TIniList::FindSection(description.get(), u"Times"), u"opt_synchpos4", u"9000");
  Ref<TQelSource> source = MakeRef<TQelSource>(accessor.get(), description.get());
  TQELEffectManager* manager = source->EffectManager.get();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetIni(), description.get());
  // The source passes no size in this call, so the width is the description's 1024 and the height
  // the default 1080. The next check shows that the default is also written back to the Main
  // section.
  EXPECT_EQ(manager->GetScreenWidth(), 1024);
  EXPECT_EQ(manager->GetScreenHeight(), 1080);
  EXPECT_EQ(IniReadString(description.get(), u"Main", u"opt_scr_height", u""), u"1080");
  EXPECT_EQ(manager->GetEffectTime(3), 700);

  EXPECT_THROW(MakeRef<TQelSource>(accessor.get(), nullptr), EAssertionFailed);
}

}  // namespace
