/*
 * Follows INI text from bytes to tree and back: scanning lines, building the tree, decoding by
 * byte order mark, escaping values and saving. Many tests parse a text, look items up and then
 * compare the text written back, which shows the shape of the tree because writing uses one
 * canonical form. Helpers at the top supply streams that misstate their size and encode one
 * document in several ways, so the same lookups can run on each encoding. The show document is
 * loaded both from memory and from files in a test folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FileTestFolder.h"
#include "IniShowDocument.h"
#include "IniTestSupport.h"
#include "foundation/kvIni.h"
#include "foundation/kvIniParser2.h"
#include "foundation/zuStringUtils.h"

using namespace qel;
using namespace qeltest;
using namespace std::string_literals;

namespace {

// A stream that claims a size and delivers at most the bytes it holds.
class TClaimingStream : public TStream {
  QEL_CLASS(TClaimingStream, TStream)

  TClaimingStream(int64_t claimed, std::string bytes) : Claimed(claimed), Bytes(std::move(bytes)) {}
  int64_t GetPosition() override { return Pos; }
  void SetPosition(int64_t p) override { Pos = p; }
  int64_t GetSize() override { return Claimed; }
  void SetSize(int64_t) override {}
  // Gives fewer bytes than asked once the text runs out and 0 after that, so a reader relying on
  // the claimed size comes up short. Calls that return 0 are counted too, which lets a test prove
  // that a stream was not touched.
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    ++ReadCalls;
    // Negative when the position was set past the end; the check below must come before the cast
    // to size_t, which would turn it into a huge length.
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(Bytes.size()) - Pos);
    if (n <= 0) return 0;
    std::memcpy(buffer.data() + offset, Bytes.data() + Pos, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteBytes(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }

  // Not tied to the real length: tests pass larger values, and -1 for an unknown size.
  int64_t Claimed;
  std::string Bytes;
  int64_t Pos = 0;
  int ReadCalls = 0;
};

// Returns the code of the chosen encoding and leaves the text as UTF-8. CP_ACP is the fallback for
// bytes without a mark; the expectations below need it to be Windows-1252, where 0x80 is the euro
// sign.
int Decode(const std::string& bytes, std::string& text) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
  TByteString decoded;
  int result = DecodeTextWithBom(decoded, *stream, CP_ACP);
  text = Bytes(decoded);
  return result;
}

// Puts the mark FF FE first, then each unit with its low byte first, so U+20AC becomes AC 20.
// Characters above U+FFFF are already two units at this point and need no special case.
std::string Utf16Le(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t u : Utf8ToU(utf8)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// The range is given as a start of 1 and the full length. Text passed here should stay within the
// code page, or it could not load back equal to the UTF-8 form.
std::string Windows1252(const std::string& utf8) {
  UString text = Utf8ToU(utf8);
  TBytes bytes = UnicodeToMultiByte(text, 1, static_cast<int64_t>(text.size()), 1252);
  return std::string(bytes.begin(), bytes.end());
}

// A failed load is recorded without ending the test; the caller still gets the file and goes on
// with what it holds.
Ref<TIniFile> LoadBytes(const std::string& bytes) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
  EXPECT_TRUE(file->LoadFromStream(*stream));
  return file;
}

}  // namespace

// ---- the line scanner ---------------------------------------------------------------------------

TEST(IniScanner, LinesScanIntoKindNameAndValue) {
  // The table fixes the splitting rules. The first equals sign ends a key name, so "Gamma=a=b" has
  // the value "a=b", while an object name runs to the last colon, so "object a:b: c" is "a:b" with
  // "c". The words object and end followed by an equals sign are ordinary keys. A header without
  // its closing bracket, or a line with nothing before the equals sign, stays text.
  struct Case {
    const char* Line;
    int Kind;
    const char* Name;
    const char* Value;
  } cases[] = {
      {"; first comment", kIniTextLine, "", "; first comment"},
      {"", kIniTextLine, "", ""},
      {" \t ", kIniTextLine, "", ""},
      {"[ Alpha ] trailing words", kIniSectionHeader, "Alpha", ""},
      {"[]", kIniSectionHeader, "", ""},
      {"[ ]", kIniSectionHeader, "", ""},
      {"[  ", kIniTextLine, "", "["},
      {"[Main", kIniTextLine, "", "[Main"},
      {"Beta = one two", kIniKeyLine, "Beta", "one two"},
      {"Gamma=a=b", kIniKeyLine, "Gamma", "a=b"},
      {"Delta =", kIniKeyLine, "Delta", ""},
      {"   Name =  ", kIniKeyLine, "Name", ""},
      {"Key=Value = x", kIniKeyLine, "Key", "Value = x"},
      {"=x", kIniTextLine, "", "=x"},
      {"object Epsilon: x", kIniObjectHeader, "Epsilon", "x"},
      {"Object Zeta", kIniObjectHeader, "Zeta", ""},
      {"OBJECT", kIniObjectHeader, "", ""},
      {"object a:b: c", kIniObjectHeader, "a:b", "c"},
      {"\tobject\tTabbed\t:\tv\t", kIniObjectHeader, "Tabbed", "v"},
      {"objectA=1", kIniKeyLine, "objectA", "1"},
      {"object=1", kIniKeyLine, "object", "1"},
      {"object = 1", kIniKeyLine, "object", "1"},
      {"END of block", kIniEndLine, "", ""},
      {"End", kIniEndLine, "", ""},
      {"end:", kIniEndLine, "", ""},
      {"end=2", kIniKeyLine, "end", "2"},
      {"endless", kIniTextLine, "", "endless"},
      {"plain words", kIniTextLine, "", "plain words"},
  };
  for (const Case& c : cases) {
    TIniParseState state;
    state.Reset(TByteString(c.Line));
    EXPECT_EQ(ParseIniLine(state), c.Kind) << c.Line;
    std::string_view text = state.Text.View();
    // The starts are read for each kind of line, even where the length is 0, so they must lie
    // within the text; substr throws for a start beyond it.
    EXPECT_EQ(text.substr(state.NameStart, state.NameLength), c.Name) << c.Line;
    EXPECT_EQ(text.substr(state.ValueStart, state.ValueLength), c.Value) << c.Line;
    // The scanner has to consume the whole line, including words after a bracket and trimmed
    // blanks, or the next call would begin inside it.
    EXPECT_EQ(state.Position, state.TextEnd) << c.Line;
  }
}

TEST(IniScanner, EveryKindOfLineBreakEndsALine) {
  TIniParseState state;
  // LF CR counts as one break just as CR LF does. Taken as two, it would put a blank line before
  // e=5 and fail the key check in the loop.
  state.Reset(TByteString("a=1\r\nb=2\nc=3\rd=4\n\re=5"));
  std::vector<int> breaks;
  std::string names;
  // Ends only because each call moves Position past a line and its break.
  while (state.Position < state.TextEnd) {
    EXPECT_EQ(ParseIniLine(state), kIniKeyLine);
    names += state.Text.View().substr(state.NameStart, state.NameLength);
    breaks.push_back(state.LineBreak);
  }
  EXPECT_EQ(names, "abcde");
  EXPECT_EQ(breaks, (std::vector<int>{kIniBreakCrLf, kIniBreakLf, kIniBreakCr, kIniBreakLfCr, kIniBreakEnd}));
  // Two CRs are two lines, the second one blank.
  state.Reset(TByteString("a\r\rb"));
  ParseIniLine(state);
  EXPECT_EQ(ParseIniLine(state), kIniTextLine);
  EXPECT_EQ(state.ValueLength, 0);
  // Offset 3 is the b: one character and two single breaks have been consumed.
  EXPECT_EQ(state.Position, 3);
}

// ---- building the tree --------------------------------------------------------------------------

TEST(IniBuild, RepeatedSectionHeadersContinueTheFirstSection) {
  Ref<TIniFile> file = ParseIni("[Main]\r\na=1\r\n[Other]\r\nb=2\r\n[ main ]\r\nc=3\r\n");
  EXPECT_EQ(TObjectList::GetCount(file->Sections()), 2);
  // Section names match without regard to case or to blanks inside the brackets, so c=3 joins the
  // first Main and its own header disappears.
  EXPECT_EQ(WrittenText(*file), "[Main]\r\na=1\r\nc=3\r\n[Other]\r\nb=2\r\n");
  ExpectConsistent(file.get());
}

TEST(IniBuild, UnnamedSectionsKeepTheirLines) {
  Ref<TIniFile> file = ParseIni("top=1\r\n[]\r\na=1\r\n[S]\r\nb=2\r\n[]\r\nc=3\r\n");
  // The two [] headers share one section, which stays separate from the lines ahead of the first
  // header.
  EXPECT_EQ(WrittenText(*file), "top=1\r\n[]\r\na=1\r\nc=3\r\n[S]\r\nb=2\r\n");
  // An empty section name addresses those leading lines and not the [] section, so a is not found
  // and the default comes back.
  EXPECT_EQ(IniReadString(file.get(), u"", u"a", u"-"), u"-");
}

TEST(IniBuild, SectionHeaderClosesAnUnterminatedObject) {
  Ref<TIniFile> file = ParseIni("[A]\r\nobject o\r\nobject p\r\nx=1\r\n[B]\r\ny=2\r\n");
  EXPECT_EQ(IniReadString(file.get(), u"B", u"y", u""), u"2");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindPath(file.get(), u"A:o:p:x", u':', false)), u"1");
  // One header closes both open objects, and writing supplies an end line for each. The indent is
  // two blanks per enclosing object.
  EXPECT_EQ(WrittenText(*file), "[A]\r\nobject o\r\n  object p\r\n    x=1\r\n  end\r\nend\r\n[B]\r\ny=2\r\n");
  // Without a later header the object takes every line to the end.
  Ref<TIniFile> open = ParseIni("[A]\r\nobject o\r\nx=1\r\n; note\r\n");
  // Both the key and the comment belong to the object, which makes two items.
  EXPECT_EQ(TIniList::FirstObject(TIniList::FindSection(open.get(), u"A"))->Count(), 2);
}

TEST(IniBuild, StrayEndStaysAsText) {
  Ref<TIniFile> file = ParseIni("[A]\r\nEND of it\r\nk=1\r\n");
  TIniList* a = TIniList::FindSection(file.get(), u"A");
  // Outside an object, an end line is an item in its own right and closes nothing. The words after
  // it are lost, as the written text shows.
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(WrittenText(*file), "[A]\r\nend\r\nk=1\r\n");
}

TEST(IniBuild, WritingUsesTheCanonicalForm) {
  Ref<TIniFile> file = ParseIni(
      "   ; indented comment  \n  key  =  value  \n[ S ]  x\nobject  o  :  v  \n\tinner = 1\n\n  end  \n"
      "object a:b: c\nend\nobject a:b\nend\nobject :v\nend\n");
  // Blanks around names and values go, the indent is rebuilt from the nesting and breaks become CR
  // LF, but an empty line is kept.
  EXPECT_EQ(WrittenText(*file),
            "; indented comment\r\nkey=value\r\n[S]\r\nobject o:v\r\n  inner=1\r\n\r\nend\r\n"
            "object a:b:c\r\nend\r\nobject a:b\r\nend\r\nobject :v\r\nend\r\n");
  // A name holding a colon survives the round trip, also before an empty value.
  TIniObject::Create(*TIniList::FindSection(file.get(), u"S"), u"x:y", u"");
  std::string written = WrittenText(*file);
  // The closing colon carries meaning: "object x:y" would read back as name x with value y.
  EXPECT_NE(written.find("\r\nobject x:y:\r\nend\r\n"), std::string::npos);
  Ref<TIniFile> again = ParseIni(written);
  TIniList* s = TIniList::FindSection(again.get(), u"S");
  EXPECT_NE(TIniList::FindObjectWithValue(s, u"a:b", u"c"), nullptr);
  EXPECT_NE(TIniList::FindObjectWithValue(s, u"x:y", u""), nullptr);
  EXPECT_EQ(WrittenText(*again), written);
}

TEST(IniBuild, DeepNestingIsCappedAndKeptAsText) {
  // Builds the given number of nested headers around one key, with matching end lines. The final
  // line belongs to the top level, so it can be found there just if no object is still open.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "object L" + std::to_string(i) + "\r\n";
    text += "k=v\r\n";
    for (int i = 0; i < depth; ++i) text += "end\r\n";
    return text + "after=1\r\n";
  };
  Ref<TIniFile> file = ParseIni(nested(kMaxIniObjectDepth + 20));
  int depth = 0;
  TIniList* list = file.get();
  // Walks down the first objects; the loop stops with list at the innermost one, which the count
  // below looks at.
  while (TIniObject* inner = TIniList::FirstObject(list)) {
    list = inner;
    ++depth;
  }
  EXPECT_EQ(depth, kMaxIniObjectDepth);
  // The surplus end lines must pair with the surplus headers. If they closed real objects instead,
  // they would not be counted here.
  EXPECT_EQ(list->Count(), 41);  // 20 headers, the key, 20 end lines
  EXPECT_EQ(IniReadString(file.get(), u"", u"after", u""), u"1");
  std::string written = WrittenText(*file);
  // Reading the written text applies the cap again, and the result must not change.
  EXPECT_EQ(WrittenText(*ParseIni(written)), written);

  // A hostile depth costs neither stack nor time.
  Ref<TIniFile> deep = ParseIni(nested(30000));
  EXPECT_EQ(IniReadString(deep.get(), u"", u"after", u""), u"1");
}

// ---- decoding -----------------------------------------------------------------------------------

TEST(IniDecode, ByteOrderMarksChooseTheEncoding) {
  std::string text;
  EXPECT_EQ(Decode("\xEF\xBB\xBF" "Caf\xC3\xA9", text), kIniDecodedUtf8);
  EXPECT_EQ(text, "Caf\xC3\xA9");
  // The s suffix keeps the zero bytes in the string. The units D83D and DE00 form U+1F600, which
  // is F0 9F 98 80 in UTF-8.
  EXPECT_EQ(Decode("\xFF\xFE" "C\0a\0f\0\xE9\0\x3D\xD8\x00\xDE!"s, text), kIniDecodedUtf16);
  EXPECT_EQ(text, "Caf\xC3\xA9\xF0\x9F\x98\x80");  // the odd last byte is ignored
  EXPECT_EQ(Decode("Caf\xE9 \x80", text), kIniDecodedCodePage);
  EXPECT_EQ(text, "Caf\xC3\xA9 \xE2\x82\xAC");
  // UTF-8 without a mark is taken in the ANSI code page.
  EXPECT_EQ(Decode("Caf\xC3\xA9", text), kIniDecodedCodePage);
  // C3 and A9 are each taken as one character of the code page and then written as two bytes.
  EXPECT_EQ(text, "Caf\xC3\x83\xC2\xA9");
  // Two of the three mark bytes are no mark, so they are kept as text.
  EXPECT_EQ(Decode("\xEF\xBB", text), kIniDecodedCodePage);
  EXPECT_EQ(text, "\xC3\xAF\xC2\xBB");
  EXPECT_EQ(Decode("\xFF", text), kIniDecodedCodePage);
  EXPECT_EQ(Decode("", text), kIniDecodedCodePage);
  EXPECT_EQ(text, "");
  // A mark with nothing after it is an empty text, and the encoding is still recognized.
  EXPECT_EQ(Decode("\xFF\xFE", text), kIniDecodedUtf16);
  EXPECT_EQ(text, "");
}

TEST(IniDecode, MalformedUtf8IsReplacedNotRaised) {
  // Holds an overlong form (C0 AF), a lone FF, a sequence cut short (E2 82), two surrogates
  // encoded separately and a value above U+10FFFF (F4 90 80 80).
  Ref<TIniFile> file = LoadBytes("\xEF\xBB\xBFk\xC0\xAF=a\xFF" "b\xE2\x82\r\n[\xED\xA0\x80\xED\xB0\x80]\r\nx=\xF4\x90\x80\x80\r\n");
  TIniItem* key = file->Item(0);
  EXPECT_EQ(TIniItem::GetName(key), u"k\uFFFD\uFFFD");
  EXPECT_EQ(TIniItem::GetString(key), u"a\uFFFDb\uFFFD\uFFFD");
  // The section name holds the halves D800 and DC00 in three bytes each. Side by side in UTF-16
  // they are U+10000, so that name finds the section. The value gets one replacement per bad byte,
  // four in all.
  EXPECT_EQ(IniReadString(file.get(), u"\U00010000", u"x", u""), u"\uFFFD\uFFFD\uFFFD\uFFFD");
  std::string written = WrittenText(*file);
  UString check;
  // Whatever bad bytes came in, the written text must be valid UTF-8.
  EXPECT_TRUE(TryUtf8BufToUnicode(AsBytes(written), 0, static_cast<int64_t>(written.size()), check));
}

TEST(IniDecode, SizeLimitAndShortStreams) {
  Ref<TIniFile> file = ParseIni("a=1\r\n");
  Ref<TClaimingStream> tooLarge = MakeRef<TClaimingStream>(kMaxIniTextSize + 1, "a=1");
  EXPECT_FALSE(file->LoadFromStream(*tooLarge));
  // The claimed size alone leads to the refusal, before a byte is read. The earlier content is
  // dropped all the same, as the count of 0 shows.
  EXPECT_EQ(tooLarge->ReadCalls, 0);
  EXPECT_EQ(file->Count(), 0);
  // At the limit the stream is read; it then comes up short.
  Ref<TClaimingStream> atLimit = MakeRef<TClaimingStream>(kMaxIniTextSize, "a=1");
  EXPECT_FALSE(file->LoadFromStream(*atLimit));
  EXPECT_GT(atLimit->ReadCalls, 0);
  // One start for each decoding: UTF-8 mark, UTF-16 mark and none. Each stream claims 100 bytes
  // and delivers a few, which must fail and not pass as a shorter text.
  for (std::string head : {"\xEF\xBB\xBF" "a=1"s, "\xFF\xFE" "a\0"s, "a=1"s}) {
    Ref<TClaimingStream> shortStream = MakeRef<TClaimingStream>(100, head);
    EXPECT_FALSE(file->LoadFromStream(*shortStream)) << head;
  }
  // An unknown size is refused, whereas a stream of size 0 is a valid empty document.
  Ref<TClaimingStream> unknown = MakeRef<TClaimingStream>(-1, "a=1");
  EXPECT_FALSE(file->LoadFromStream(*unknown));
  Ref<TStringStream> empty = MakeRef<TStringStream>();
  EXPECT_TRUE(file->LoadFromStream(*empty));
  EXPECT_EQ(file->Count(), 0);
}

TEST(IniDecode, DecodeStreamTextReleasesTheStreamWhenAsked) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string("\xEF\xBB\xBFx"));
  TByteString text;
  // The temporary Ref adds a reference for the call; a count of 1 afterwards means that it was
  // given back.
  EXPECT_TRUE(DecodeStreamText(Ref<TStream>(stream), text));
  EXPECT_EQ(stream->RefCount(), 1);
  EXPECT_EQ(Bytes(text), "x");
  // A plain pointer hands over no reference, so the count must stay at 1. A release here would
  // take the one that stream holds.
  EXPECT_TRUE(DecodeStreamText(stream.get(), text));
  EXPECT_EQ(stream->RefCount(), 1);
  EXPECT_FALSE(DecodeStreamText(nullptr, text));
}

// ---- the show description -----------------------------------------------------------------------

namespace {

// The values must match what ShowDocumentLines produces for the same slide count, which has to be
// at least 3 because slide 3 is looked up. Section names are asked for in varying case on purpose.
void ExpectShowLookups(TIniFile* file, int slides) {
  EXPECT_EQ(IniReadString(file, u"", u"version", u""), u"7");
  EXPECT_EQ(IniReadString(file, u"main", u"Title", u""), u"Sommerfest \u2013 Caf\u00E9 & B\u00FChne");
  EXPECT_EQ(IniReadInteger(file, u"Main", u"Width", 0), 1920);
  EXPECT_FALSE(IniReadBool(file, u"Main", u"Loop", true));  // the later of two Loop keys
  EXPECT_EQ(IniReadFloat(file, u"Main", u"Speed", 0), 1.5);
  // The key is present with an empty value, so the default is not used.
  EXPECT_EQ(IniReadString(file, u"Main", u"Password", u"none"), u"");
  TIniList* tracks = TIniList::FindSection(file, u"TRACKS");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindKeyNumbered(tracks, u"track", 2)),
            u"music\\Stra\u00DFe \u20AC5.mp3");
  EXPECT_EQ(IniReadInteger(file, u"Slides", u"Count", 0), slides);
  TIniList* slideSection = TIniList::FindSection(file, u"slides");
  EXPECT_EQ(TObjectList::GetCount(slideSection->Objects()), slides);
  TIniObject* third = TIniList::FindObjectWithValue(slideSection, u"slide", u"3");
  // ASSERT leaves this helper but not the calling test; it keeps the lookups below from starting
  // at a null object.
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(TIniItem::GetString(TIniList::FindPath(third, u"Frame:Box:Text:Text", u':', false)),
            u"Gr\u00FC\u00DFe \u20AC3 = gut");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindPath(third, u"Frame:Box:Color", u':', false)), u"255,128,0");
  EXPECT_EQ(TIniItem::GetInt(TIniList::FindPath(file, u"slides:Slide:Frame:Top", u':', false), 0), -(slides % 50));
  EXPECT_EQ(TIniItem::GetString(TIniList::FindPath(file, u"Effects:Push:Direction", u':', false)), u"2");
  // For 12 slides, the key numbered 12 must hold 11 * 5000 = 55000.
  EXPECT_EQ(TIniItem::GetInt(TIniList::FindKeyNumbered(TIniList::FindSection(file, u"Times"), u"Slide", slides), 0),
            (slides - 1) * 5000);
  EXPECT_EQ(IniReadString(file, u"FileMap", u"photo2.JPG", u""), u"C:\\Bilder\\Urlaub M\u00E4rz\\IMG_1002.JPG");
  EXPECT_EQ(IniReadString(file, u"FileMap", u"Last", u""), u"end of map");
}

constexpr int kShowSlides = 12;

// Name goes into trace messages and also into file names, so it must hold characters a file name
// may have. Bytes is the full content, mark included.
struct Encoding {
  const char* Name;
  std::string Bytes;
};

// The show description with mixed line breaks in each encoding the reader takes.
std::vector<Encoding> ShowDocumentEncodings() {
  std::string mixed = JoinMixedBreaks(ShowDocumentLines(kShowSlides));
  for (const char* breakText : {"\r\n", "\n", "\r", "\n\r"})
    EXPECT_NE(mixed.find(std::string("gut") + breakText), std::string::npos) << "missing break kind";
  // The last form has no mark and depends on the fallback code page, so it loads alike where the
  // ANSI code page is 1252.
  return {{"UTF-8", "\xEF\xBB\xBF" + mixed}, {"UTF-16LE", Utf16Le(mixed)}, {"Windows-1252", Windows1252(mixed)}};
}

}  // namespace

TEST(IniShowDocument, LoadsAlikeFromEveryEncodingAndSavesTheSameLines) {
  const int kSlides = kShowSlides;
  // The input mixes its line breaks, while the output is expected with CR LF throughout.
  std::string expected = JoinCrLf(ShowDocumentLines(kSlides));
  for (const Encoding& e : ShowDocumentEncodings()) {
    SCOPED_TRACE(e.Name);
    Ref<TIniFile> file = LoadBytes(e.Bytes);
    ExpectConsistent(file.get());
    ExpectShowLookups(file.get(), kSlides);
    std::string written = WrittenText(*file);
    ExpectSameText(written, expected);
    // Read back, written again: the same text.
    Ref<TIniFile> again = ParseIni(written);
    ExpectSameText(WrittenText(*again), expected);
  }
}

using IniFileTest = FileTestFolder;

TEST_F(IniFileTest, ShowDocumentFilesLoadAlike) {
  std::string expected = JoinCrLf(ShowDocumentLines(kShowSlides));
  for (const Encoding& e : ShowDocumentEncodings()) {
    SCOPED_TRACE(e.Name);
    // The encoding is part of the name, so the three files do not overwrite each other.
    std::string name = std::string("Project ") + e.Name + ".qel";
    MakeFile(name, e.Bytes);
    Ref<TIniFile> file = MakeRef<TIniFile>();
    ASSERT_TRUE(file->LoadFromFile(At(name)));
    ExpectShowLookups(file.get(), kShowSlides);
    ExpectSameText(WrittenText(*file), expected);
  }
}

TEST_F(IniFileTest, MissingFileLeavesAnEmptyDocument) {
  Ref<TIniFile> file = ParseIni("a=1\r\n");
  // A failed load clears the old content. An empty file gives the same empty document, so the
  // return value alone tells the two cases apart.
  EXPECT_FALSE(file->LoadFromFile(At("missing.ini")));
  EXPECT_EQ(file->Count(), 0);
  MakeFile("empty.ini", "");
  EXPECT_TRUE(file->LoadFromFile(At("empty.ini")));
  EXPECT_EQ(file->Count(), 0);
}

// ---- escaped values -----------------------------------------------------------------------------

TEST(IniEscape, ValuesEscapeToOneLineAndBack) {
  // Back differs from Text where escaping loses something: tab and other control characters are
  // dropped, and each kind of break returns as CR LF. In "\r\r\n\n" there are three breaks: CR, CR
  // LF and LF.
  struct Case {
    UStringView Text;
    const char* Escaped;
    UStringView Back;
  } cases[] = {
      {u"one\r\ntwo\\three", "one\\ntwo\\\\three", u"one\r\ntwo\\three"},
      {u"a\tb\x01", "ab", u"ab"},
      {u"a\n\rb\rc\nd", "a\\nb\\nc\\nd", u"a\r\nb\r\nc\r\nd"},
      {u"\r\r\n\n", "\\n\\n\\n", u"\r\n\r\n\r\n"},
      {u"Gr\u00FC\u00DFe \U0001F600", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", u"Gr\u00FC\u00DFe \U0001F600"},
      {u"", "", u""},
  };
  for (const Case& c : cases) {
    TByteString escaped;
    EscapeIniValue(escaped, c.Text);
    EXPECT_EQ(Bytes(escaped), c.Escaped);
    UString back;
    EXPECT_TRUE(UnescapeIniValue(back, escaped));
    EXPECT_EQ(back, c.Back);
  }
}

TEST(IniEscape, MalformedEscapesGiveNothing) {
  for (const char* bad : {"a\\x", "a\\", "\\t", "ok\\n\\"}) {
    // Starts with content to show that a failure empties the result, even when a valid part came
    // first, as in the last case.
    UString text = u"left";
    EXPECT_FALSE(UnescapeIniValue(text, TByteString(bad))) << bad;
    EXPECT_EQ(text, u"") << bad;
  }
  TByteString bytes;
  // Takes 5 bytes from offset 2, leaving out xx and yy. The doubled backslash gives one, so the n
  // after it stays a letter, while the following escape becomes CR LF.
  EXPECT_TRUE(UnescapeIniBytes(bytes, TByteString("xx\\\\n\\nyy"), 2, 5));
  EXPECT_EQ(Bytes(bytes), "\\n\r\n");
}

TEST(IniEscape, DocumentsSurviveTheValueText) {
  const char* text = "top=a\\b\r\n[S]\r\nk=1\r\nobject o:v\r\n  p=q\r\nend\r\n\r\n";
  Ref<TIniFile> file = ParseIni(text);
  TByteString line;
  EXPECT_TRUE(TIniItem::SaveToValueText(file.get(), line));
  // The document becomes a single line: breaks turn into a backslash and n, and real backslashes
  // are doubled so that the two stay distinct.
  EXPECT_EQ(Bytes(line), "top=a\\\\b\\n[S]\\nk=1\\nobject o:v\\n  p=q\\nend\\n\\n");
  Ref<TIniFile> back = MakeRef<TIniFile>();
  EXPECT_TRUE(back->LoadFromValueText(line));
  EXPECT_EQ(WrittenText(*back), text);
  // Saving one object gives its own block without the section header, and replaces what line held
  // before.
  EXPECT_TRUE(TIniItem::SaveToValueText(TIniList::FindObject(TIniList::FindSection(file.get(), u"S"), u"o"), line));
  EXPECT_EQ(Bytes(line), "object o:v\\n  p=q\\nend\\n");
  // The unknown escape makes the load fail, and the document ends up empty instead of keeping a=1.
  EXPECT_FALSE(back->LoadFromValueText(TByteString("a=1\\q")));
  EXPECT_EQ(back->Count(), 0);
}

// ---- savers -------------------------------------------------------------------------------------

TEST(IniSavers, TextCrossesBufferGrowthWhole) {
  Ref<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  // Places the next character, four bytes long in UTF-8, across offset 4096.
  saver->WriteIndent(4093);
  UString text = u"\U0001F600\u00E9\\";
  // The start counts from 1, so this is the whole text, and the excess length is cut to what
  // exists.
  saver->WriteText(text, 1, 99);
  saver->WriteLine(u"x");
  saver->WriteIndent(200);
  // Here the start counts from 0, so offset 1 of "abc" gives "bc"; the length is cut in the same
  // way.
  saver->WriteBytes(AsBytes("abc"), 1, 5);
  saver->Finish();
  std::string out(saver->Buffer.begin(), saver->Buffer.end());
  EXPECT_EQ(out, std::string(4093, ' ') + "\xF0\x9F\x98\x80\xC3\xA9\\x\r\n" + std::string(200, ' ') + "bc");
  // Finish leaves the text in Buffer at its exact length and resets the counters, so Buffer is
  // read after it.
  EXPECT_EQ(saver->Used, 0);
  EXPECT_EQ(saver->Capacity, 0);
}

TEST(IniSavers, ValueSaverDoublesBackslashesAndEscapesLineEnds) {
  Ref<TValueTextSaver> saver = MakeRef<TValueTextSaver>();
  saver->WriteBytes(AsBytes("a\\b\\"), 0, 4);
  // Each call doubles its own backslashes, so one ending the first piece and one starting this
  // piece give four in a row.
  saver->WriteText(u"\\c\\", 1, 3);
  // Writes a backslash and the letter n, not a real break, which keeps the value on one line.
  saver->NewLine();
  saver->WriteIndent(2);
  saver->Finish();
  EXPECT_EQ(std::string(saver->Buffer.begin(), saver->Buffer.end()), "a\\\\b\\\\\\\\c\\\\\\n  ");
}
