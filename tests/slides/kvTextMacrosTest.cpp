/*
 * Checks how macros in slide text are expanded, at two levels joined by the parser's OnResolve
 * callback, which receives a name and an index and fills in a value. The first tests answer it
 * from a table, which shows what the parser asks for and how it cuts the answers up. The later
 * ones connect TTextMacroValues, which reads metadata from real JPEG copies tagged by exiftool.
 * Those go through the fixture's Expand, which has to fill gPicture before parsing because the
 * hooked picture lookup answers from that global.
 */
#include "slides/kvTextMacros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/ScopedHook.h"
#include "slides/kvTextMacroValues.h"

namespace qel {
namespace {

// One question put to the resolver; the defaulted comparison lets a test check name and index
// together.
struct Asked {
  UString Name;
  int32_t Index;
  bool operator==(const Asked&) const = default;
};

// A parser whose resolver answers from a table and records what it was asked.
struct MacroFixture {
  MacroFixture() {
    // The lambda keeps the fixture's address, so a MacroFixture must stay where it was built. A
    // name missing from the table leaves value as the parser passed it, which the tests see as an
    // empty value.
    parser->OnResolve = [this](UStringView name, int32_t index, UString& value) {
      asked.push_back({UString(name), index});
      auto it = values.find(UString(name));
      if (it != values.end()) value = it->second;
    };
  }
  Ref<TMTParser> parser = MakeRef<TMTParser>();
  std::map<UString, UString> values;
  std::vector<Asked> asked;
};

TEST(TextMacros, SlideMacrosIgnoreCase) {
  MacroFixture f;
  f.values = {{u"<%SlideIndex%>", u"3"}, {u"<%SlidesCount%>", u"12"}};
  // The table holds just the canonical spellings, so the lower-case and upper-case forms resolve
  // only because the parser asks under the canonical name. The index that comes with a slide macro
  // is 1.
  EXPECT_EQ(f.parser->Expand(u"Slide <%slideindex%> of <%SLIDESCOUNT%>, <%SlideIndex%>"),
            u"Slide 3 of 12, 3");
  EXPECT_EQ(f.asked[0], (Asked{u"<%SlideIndex%>", 1}));
}

TEST(TextMacros, MainPictureEndings) {
  struct Case {
    UStringView Text, Path;
    UStringView Result;
    int32_t Index;
  };
  const Case cases[] = {
      {u"<%MainImg2.FileName%>", u"C:\\Photos\\Trip\\img.jpg", u"img", 2},
      {u"<%mainimg.FileNameExt%>", u"C:\\Photos\\Trip\\img.jpg", u"img.jpg", -1},
      {u"<%MainImg.PathName%>", u"/p/Trip/img.jpg", u"/p/Trip/img", -1},
      {u"<%MainImg.FolderName%>", u"C:\\Photos\\Trip\\img.jpg", u"Trip", -1},
      {u"<%MainImg.FolderName%>", u"C:\\img.jpg", u"", -1},
      {u"<%MainImg.FolderName%>", u"C:\\Photos\\Trip\\", u"Photos", -1},
      {u"<%MainImg.FolderPath%>", u"C:\\Photos\\Trip\\img.jpg", u"C:\\Photos\\Trip\\", -1},
      {u"[<%MainImg-7.PathNameExt%>]", u"a/b.png", u"[a/b.png]", -7},
      {u"<%MainImgx.FileName%>", u"a/b.png", u"b", -1},
  };
  for (const Case& c : cases) {
    MacroFixture f;
    f.values = {{u".PathNameExt%>", UString(c.Path)}};
    // A text that expands to nothing at all comes back as one space, so an empty Result in the
    // table stands for that space.
    EXPECT_EQ(f.parser->Expand(c.Text), c.Result.empty() ? u" " : UString(c.Result)) << UToUtf8(c.Text);
    // Whichever path ending the text uses, the resolver is asked once, for .PathNameExt%>, and the
    // parser cuts the answer down itself.
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], (Asked{u".PathNameExt%>", c.Index})) << UToUtf8(c.Text);
  }
}

TEST(TextMacros, DateAndTimeSplitTheValue) {
  MacroFixture f;
  // Both macros get the full date and time; the parser keeps the part before the space for Date
  // and the part after it for Time.
  f.values = {{u".Exif.Date%>", u"2021:05:01 10:20:30"}, {u".Exif.Time%>", u"2021:05:01 10:20:30"}};
  EXPECT_EQ(f.parser->Expand(u"<%MainImg.Exif.Date%> at <%MainImg.Exif.Time%>"),
            u"2021:05:01 at 10:20:30");
  f.values = {{u".Exif.Time%>", u"2021:05:01"}};
  // Without a space in the value there is no time part, so the macro vanishes. The brackets
  // remain, so the text is not empty and no space is substituted.
  EXPECT_EQ(f.parser->Expand(u"(<%MainImg.Exif.Time%>)"), u"()");
}

TEST(TextMacros, UnknownEndingsAndEmptyValues) {
  MacroFixture f;
  // An unknown ending loses only "<%MainImg"; the earliest known ending wins.
  EXPECT_EQ(f.parser->Expand(u"A <%MainImg.Colour%> B"), u"A .Colour%> B");
  EXPECT_TRUE(f.asked.empty());
  // Two empty macros in a row still give a single space: the substitution is made for the whole
  // result, not for each macro.
  EXPECT_EQ(f.parser->Expand(u"<%MainImg.Width%><%SlideIndex%>"), u" ");
  // Lower index on equal positions: ".PathName%>" is not mistaken for a longer ending.
  f.values = {{u".PathNameExt%>", u"x/y.jpg"}};
  // Both .PathName%> and .FileName%> occur after the prefix. The earlier one ends the macro and
  // gives x/y, and the later one stays in the text as plain characters.
  EXPECT_EQ(f.parser->Expand(u"<%MainImg.PathName%>.FileName%>"), u"x/y.FileName%>");
}

TEST(TextMacros, ValuesHoldingMacrosAreInsertedOnce) {
  MacroFixture f;
  // A comment that names itself, and a file name that holds a slide macro.
  f.values = {{u".Exif.Comment%>", u"see <%MainImg.Exif.Comment%>"},
              {u".PathNameExt%>", u"<%SlideIndex%>.jpg"},
              {u"<%SlideIndex%>", u"<%SlideIndex%>!"}};
  // Inserted values are not scanned again. If they were, the self-naming comment would never
  // finish expanding, and the file name's slide macro would raise the count of questions above
  // three.
  EXPECT_EQ(f.parser->Expand(u"<%MainImg.Exif.Comment%> | <%MainImg.FileNameExt%> | <%SlideIndex%>"),
            u"see <%MainImg.Exif.Comment%> | <%SlideIndex%>.jpg | <%SlideIndex%>!");
  EXPECT_EQ(f.asked.size(), 3u);
}

// ---- values of a slide ------------------------------------------------------------------------

// The picture the main-picture lookup answers; the objects are only compared with nil.
TMainPicture gPicture;
// Numbers up to 5, negative ones included, all get the same picture; 6 and above find none, which
// gives the tests a missing picture. The object argument is ignored.
bool FindTestPicture(TQelObject*, int32_t n, TMainPicture& out) {
  if (n > 5 || gPicture.Name.empty()) return false;
  out = gPicture;
  return true;
}
// A non-null address of the right type and nothing more: it points at gPicture's storage, so it
// must not be read through as an object.
TQelObject* const kSomeObject = reinterpret_cast<TQelObject*>(&gPicture);

class TextMacroValues : public testing::Test {
 protected:
  // A copy of a plain JPEG fixture with the given exiftool assignments.
  static std::string Tagged(const std::string& name, const std::string& assignments) {
    const std::string dir = testing::TempDir() + "textmacros/";
    std::filesystem::create_directories(dir);
    const std::string path = dir + name;
    // Overwriting starts each call from the untagged fixture; tags left by an earlier run would
    // otherwise survive and spoil the fallback tests.
    std::filesystem::copy_file(std::string(QEL_TEST_DATA) + "/metadata/orient_1.jpg", path,
                               std::filesystem::copy_options::overwrite_existing);
    if (assignments.empty()) return path;
    // The assignments reach the shell as written, so callers put each one in single quotes. That
    // also keeps the < and > of a macro from being taken as redirections.
    const std::string command = "exiftool -q -overwrite_original " + assignments + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  std::string Expand(const std::string& path, UStringView text, bool plain = true) {
    // Has to come before the parser runs, since the hooked finder reads this global. The last
    // field says whether the picture is a plain one.
    gPicture = {kSomeObject, Utf8ToU(path), {640, 480}, plain};
    TMacroSlideInfo slide{1, 9, kSomeObject, files.get()};
    // The callback refers to the local slide, so it is good only during this call; each call
    // installs a new one before expanding.
    parser->OnResolve = [&](UStringView name, int32_t n, UString& value) {
      values->ResolveMacro(name, n, value, slide);
    };
    return UToUtf8(parser->Expand(text));
  }

  qeltest::ScopedHook<TMainPictureFinder> finder{FindMacroMainPicture, &FindTestPicture};
  Ref<TFileAccessor> files = CreateDefaultAccessor();
  Ref<TTextMacroValues> values = MakeRef<TTextMacroValues>();
  Ref<TMTParser> parser = MakeRef<TMTParser>();
};

TEST_F(TextMacroValues, SlideNumbersSizesAndPathParts) {
  const std::string path = Tagged("Summer.jpg", "");
  // MainImg3 has the same size as the unnumbered picture because the test finder answers alike for
  // both.
  EXPECT_EQ(Expand(path, u"<%SlideIndex%>/<%SlidesCount%> <%MainImg.Width%>x<%MainImg3.Height%>"),
            "1/9 640x480");
  EXPECT_EQ(Expand(path, u"<%MainImg.FileName%> in <%MainImg.FolderName%>"), "Summer in textmacros");
  // The folder path keeps its trailing separator, so folder and file name put together give back
  // the full path.
  EXPECT_EQ(Expand(path, u"<%MainImg.FolderPath%><%MainImg.FileNameExt%>"), path);
  // No picture of that number.
  EXPECT_EQ(Expand(path, u"<%MainImg6.FileName%>"), " ");
}

TEST_F(TextMacroValues, ExifDateFallsBackToDigitizedThenModified) {
  const std::string all = Tagged("all.jpg",
                                 "'-DateTimeOriginal=2020:01:02 03:04:05' "
                                 "'-CreateDate=2019:02:03 04:05:06' '-ModifyDate=2018:03:04 05:06:07'");
  // Each file here drops the tag that won in the one before: 2020 comes from DateTimeOriginal,
  // then 04:05:06 from CreateDate, then 2018 from ModifyDate.
  EXPECT_EQ(Expand(all, u"<%MainImg.Exif.Date%> <%MainImg.Exif.Time%>"), "2020:01:02 03:04:05");
  const std::string digitized =
      Tagged("digitized.jpg", "'-CreateDate=2019:02:03 04:05:06' '-ModifyDate=2018:03:04 05:06:07'");
  EXPECT_EQ(Expand(digitized, u"<%MainImg.Exif.Time%>"), "04:05:06");
  const std::string modified = Tagged("modified.jpg", "'-ModifyDate=2018:03:04 05:06:07'");
  EXPECT_EQ(Expand(modified, u"<%MainImg.Exif.Date%>"), "2018:03:04");
  EXPECT_EQ(Expand(Tagged("none.jpg", ""), u"<%MainImg.Exif.Date%>"), " ");
}

TEST_F(TextMacroValues, CommentsDescriptionsAndIPTC) {
  const std::string path = Tagged(
      "tagged.jpg",
      "'-UserComment=  A day out  ' '-ImageDescription=Beach' '-IPTC:City=Porto' "
      "'-IPTC:By-line=Ann' '-IPTC:By-line=Bob' '-IPTC:Headline=Waves' '-IPTC:ObjectName=Title' "
      "'-IPTC:Caption-Abstract=Long caption'");
  // The brackets make it visible that the blanks around the comment are trimmed.
  EXPECT_EQ(Expand(path, u"[<%MainImg.Exif.Comment%>] <%MainImg.Exif.Description%>"),
            "[A day out] Beach");
  // The two By-line entries are joined in their stored order with a comma and a space.
  EXPECT_EQ(Expand(path, u"<%MainImg.IPTC.City%>; <%MainImg.IPTC.AuthorByline%>; "
                         u"<%MainImg.IPTC.Headline%>; <%MainImg.IPTC.DocumentTitle%>; "
                         u"<%MainImg.IPTC.CaptionDescription%>"),
            "Porto; Ann, Bob; Waves; Title; Long caption");
  // Only a plain picture object's file is read.
  EXPECT_EQ(Expand(path, u"<%MainImg.IPTC.City%>", false), " ");
}

TEST_F(TextMacroValues, SelfReferencingCommentIsInsertedOnce) {
  const std::string path = Tagged("self.jpg", "'-UserComment=Loop <%MainImg.Exif.Comment%>'");
  EXPECT_EQ(Expand(path, u"<%MainImg.Exif.Comment%>"), "Loop <%MainImg.Exif.Comment%>");
}

TEST_F(TextMacroValues, MissingFileGivesEmptyValues) {
  // The finder still reports a picture, as its name is not empty; it is reading the absent file
  // that yields the empty value.
  EXPECT_EQ(Expand(testing::TempDir() + "textmacros/gone.jpg", u"<%MainImg.Exif.Comment%>"), " ");
}

}  // namespace
}  // namespace qel
