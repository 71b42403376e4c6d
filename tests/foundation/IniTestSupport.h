// Helpers of the ini tests: documents from text, the text a document writes, and a check of the
// invariants that tie a list to its items and its object index.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/kvIni.h"
#include "foundation/kvStream.h"

namespace qeltest {

using namespace qel;

// The text read as UTF-8 (behind a byte-order mark).
inline Ref<TIniFile> ParseIni(std::string_view text) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>("\xEF\xBB\xBF" + std::string(text));
  EXPECT_TRUE(file->LoadFromStream(*stream));
  return file;
}

inline std::string WrittenText(TTextWriter& writer) {
  Ref<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  saver->WriteObject(writer);
  saver->Finish();
  return std::string(saver->Buffer.begin(), saver->Buffer.end());
}

inline std::string Bytes(const TByteString& s) { return std::string(s.View()); }

// Reports the first line that differs instead of two whole documents.
inline void ExpectSameText(const std::string& actual, const std::string& expected) {
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  if (at == actual.size() && at == expected.size()) return;
  size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  ADD_FAILURE() << "texts differ at byte " << at << "\n  actual:   " << actual.substr(lineStart, 60)
                << "\n  expected: " << expected.substr(lineStart, 60);
}

// Every item points back at its list and position; the object (or section) index lists exactly
// the objects of the list in item order; the whole subtree is checked.
inline void ExpectConsistent(TIniList* list) {
  ASSERT_NE(list, nullptr);
  int32_t named = 0, objects = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* item = list->Item(i);
    EXPECT_EQ(item->Owner(), list);
    EXPECT_EQ(item->Index(), i);
    named += !item->Name().IsEmpty();
    if (auto* object = As<TIniObject>(item)) {
      EXPECT_EQ(TObjectList::GetObject(list->Objects(), objects), object);
      EXPECT_EQ(object->ObjectIndex(), objects);
      ++objects;
    }
    if (auto* child = As<TIniList>(item)) ExpectConsistent(child);
  }
  EXPECT_EQ(list->NamedCount(), named);
  EXPECT_EQ(TObjectList::GetCount(list->Objects()), objects);
  EXPECT_LE(list->KeyEnd(), list->Count());
  if (auto* file = As<TIniFile>(list)) {
    for (int32_t i = 0; i < TObjectList::GetCount(file->Sections()); ++i) {
      TIniSection* section = TSectionList::GetSection(file->Sections(), i);
      EXPECT_EQ(section->Owner(), file);
      EXPECT_EQ(section->ObjectIndex(), i);
      if (i > 0) {
        EXPECT_LT(TSectionList::GetSection(file->Sections(), i - 1)->Index(), section->Index());
      }
    }
  }
}

}  // namespace qeltest
