// The metadata fixtures in tests/data/metadata and exiftool's readings of them (expected.json,
// written by make.sh beside them).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/kvByteString.h"
#include "foundation/kvJSON.h"
#include "foundation/kvStream.h"
#include "foundation/kvUTF8.h"
#include "imaging/JpegTestBytes.h"

namespace qel::test {

inline std::string MetadataPath(const std::string& name) { return std::string(QEL_TEST_DATA) + "/metadata/" + name; }

// A file that can't be opened gives an empty string, not a failure here, so callers have to notice
// emptiness themselves. Binary mode keeps line-end bytes as they are on every platform.
inline std::string ReadFixture(const std::string& name) {
  std::string bytes;
  FILE* f = std::fopen(MetadataPath(name).c_str(), "rb");
  if (!f) return bytes;
  char buf[4096];
  // Appends by count, so zero bytes inside a fixture are kept.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// The check is non-fatal: after a missing fixture is reported, the test carries on with an empty
// stream.
inline Ref<TMemoryStream> FixtureStream(const std::string& name) {
  std::string bytes = ReadFixture(name);
  EXPECT_FALSE(bytes.empty()) << name;
  return StreamOf(bytes);
}

// exiftool's record of one file: its tags by "Group:Name".
class ExiftoolReading {
 public:
  // Finds the file's record by its SourceFile, which carries a "./" prefix: "a.jpg" is looked up
  // as "./a.jpg".
  explicit ExiftoolReading(const std::string& fileName) {
    root_ = ParseJSON(TByteString(ReadFixture("expected.json")));
    TJSONList* files = JSONItemList(root_.get());
    for (int32_t i = 0; i < TJSONList::Count(files); ++i) {
      TJSONItem* item = TJSONList::GetItem(files, i);
      if (JSONAsString(JSONFindPath(item, u"SourceFile")) == Utf8ToU("./" + fileName)) file_ = item;
    }
    EXPECT_TRUE(file_) << fileName << " is not in expected.json";
  }

  bool Has(const char* tag) const { return Find(tag) != nullptr; }
  UString Text(const char* tag) const { return JSONAsString(Find(tag)); }
  // exiftool writes some numbers as strings.
  double Number(const char* tag) const {
    // strtod reads the leading number and drops the rest, so "5.6 mm" would give 5.6; text with no
    // leading number gives 0.
    TJSONItem* item = Find(tag);
    EXPECT_TRUE(item) << tag;
    return std::strtod(UToUtf8(JSONAsString(item)).c_str(), nullptr);
  }
  // A list tag: an array, or a plain value when it occurs once.
  std::vector<UString> Texts(const char* tag) const {
    std::vector<UString> texts;
    TJSONItem* item = Find(tag);
    if (!item) return texts;
    if (TJSONList* list = JSONItemList(item)) {
      for (int32_t i = 0; i < TJSONList::Count(list); ++i) texts.push_back(JSONAsString(TJSONList::GetItem(list, i)));
    } else {
      texts.push_back(JSONAsString(item));
    }
    return texts;
  }

 private:
  // Compares the whole "Group:Name" text exactly and returns the first match. Null means that the
  // tag or the whole record is absent.
  TJSONItem* Find(const char* tag) const {
    if (!file_) return nullptr;
    TJSONList* members = JSONItemList(file_);
    for (int32_t i = 0; i < TJSONList::Count(members); ++i) {
      TJSONItem* item = TJSONList::GetItem(members, i);
      TByteString name;
      JSONItemName(item, name);
      if (name.View() == tag) return item;
    }
    return nullptr;
  }

  // Holds the parsed tree that file_ points into, so it has to stay as long as file_ is used.
  Ref<TJSONItem> root_;
  TJSONItem* file_ = nullptr;
};

}  // namespace qel::test
