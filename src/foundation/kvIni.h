// The ini document: a tree of items (keys, kept text lines), sections and nested "object" blocks
// in which every line of a read text survives, so that a document written back gives the same
// lines. Lookups go through a lazily built per-list hash of case-folded names.
//
// Accessors that callers use on the result of a lookup are static and take the item or list as
// their first argument: on nil they answer the caller's default (or nil, or an empty text) and
// writes do nothing. Names compare by simple case folding; when several children of a list
// match, the one that comes last in the text wins.
//
// No lock: a lookup may build a list's hash, so a document shared between threads is guarded by
// its owner for every access, reads included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"
#include "foundation/kvByteStringLists.h"
#include "foundation/kvIniInterfaces.h"
#include "foundation/kvStream.h"

namespace qel {

class TIniItem;
class TIniList;
class TIniSection;
class TIniObject;
class TIniFile;
class TObjectList;
class TSectionList;

using TIniItemArray = std::vector<TIniItem*>;
using TIniObjectArray = std::vector<TIniObject*>;

// One line of a document: a key (a plain item with a name), or a kept text line (no name: a
// comment, a blank line, anything unrecognised). Name and Value hold UTF-8 exactly as read.
class TIniItem : public TTextWriter {
  QEL_CLASS(TIniItem, TTextWriter)

  void Save(TTextSaver& saver) override;
  virtual void WriteTo(TTextSaver& saver, int32_t indent);
  // True when item is this list or lies below it; a plain item contains nothing.
  virtual bool Contains(const TIniItem* item) const;
  // Called after the item enters a list (true) and before it leaves one (false).
  virtual void SetAttached(bool attached);
  // A new unattached copy; a list copies its whole subtree.
  virtual Ref<TIniItem> Clone() const;
  virtual bool IsKey() const;

  // A back link, not a reference: the owner holds the item, not the other way round.
  TIniList* Owner() const { return owner_; }
  int32_t Index() const { return index_; }
  const TByteString& Name() const { return name_; }

  // The text after "=" of a key, the whole text of a kept line, the text after ":" of an object
  // header; escapes are not decoded. Changing it never affects lookups.
  TByteString Value;

  // ---- nil-safe accessors ----
  // Malformed UTF-8 in a name or value reads as U+FFFD, never as an error.
  static UString GetName(const TIniItem* item);
  // Renaming keeps the item at its index in its owner; the owner's hash follows.
  static void SetName(TIniItem* item, UStringView name);
  static void SetNameBytes(TIniItem* item, const TByteString& name);
  static UString GetString(const TIniItem* item);
  static void SetString(TIniItem* item, UStringView text);
  static TByteString GetValueBytes(const TIniItem* item);
  // Plain decimal after optional spaces and one sign; anything else, overflow included, is def.
  static int32_t GetInt(const TIniItem* item, int32_t def);
  static int64_t GetInt64(const TIniItem* item, int64_t def);
  static void SetInt(TIniItem* item, int32_t value);
  static void SetInt64(TIniItem* item, int64_t value);
  // Digits with at most one ".", then optionally an exponent; anything else is def.
  static double GetFloat(const TIniItem* item, double def);
  // Fixed notation, 16 fraction digits at most, trailing zeros and a bare point dropped.
  static void SetFloat(TIniItem* item, double value);
  // "1" and "0" only; anything else is def.
  static bool GetBool(const TIniItem* item, bool def);
  static void SetBool(TIniItem* item, bool value);
  static TCommaList GetCommaList(const TIniItem* item, uint8_t separator);
  // The position of the first name equal to the value, or def.
  static int32_t GetEnum(const TIniItem* item, std::span<const UStringView> names, bool caseInsensitive,
                         int32_t def);
  static int32_t GetEnum(const TIniItem* item, std::initializer_list<UStringView> names, bool caseInsensitive,
                         int32_t def) {
    return GetEnum(item, std::span<const UStringView>(names.begin(), names.size()), caseInsensitive, def);
  }
  // Takes the item out of its owner and hands the owner's reference to the caller; nil when the
  // item had no owner.
  static Ref<TIniItem> Detach(TIniItem* item);
  // The item and everything below it as one escaped line (backslashes doubled, line ends as
  // backslash and "n"); false, with empty bytes, for nil.
  static bool SaveToValueText(TIniItem* item, TByteString& bytes);

 private:
  friend class TIniList;
  friend class TIniObject;
  void StoreName(const TByteString& name);

  TIniList* owner_ = nullptr;
  int32_t index_ = 0;
  TIniItem* nextInBucket_ = nullptr;
  TByteString name_;
};

// An item that holds child items. Inserting an item hands the caller's reference to the list
// (an item that is in another list moves, its reference with it); the list releases its items
// when it is cleared or disposed.
class TIniList : public TIniItem {
  QEL_CLASS(TIniList, TIniItem)

  void WriteTo(TTextSaver& saver, int32_t indent) override;
  bool Contains(const TIniItem* item) const override;
  Ref<TIniItem> Clone() const override;
  bool IsKey() const override { return false; }
  virtual Ref<TIniList> CreateEmpty() const;
  virtual void Clear();
  // Clear, then a copy of the children of a list source, or the contents read back from the
  // text of any other writer (the first header of that text is skipped).
  virtual void Assign(TTextWriter* source);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Nil outside 0 .. Count - 1.
  TIniItem* Item(int32_t index) const;
  int32_t NamedCount() const { return namedCount_; }
  // One past the last key: where new keys go.
  int32_t KeyEnd() const { return keyEnd_; }
  // The nested objects in item order; nil before the first one arrives.
  TObjectList* Objects() const { return objects_.get(); }
  // An object's position in its owner's Objects; a section's in its file's Sections.
  int32_t ObjectIndex() const { return objectIndex_; }

  // False, with nothing changed, for nil, an index outside 0 .. Count, or an item that is this
  // list or lies above it. Putting a section into anything but a file raises EInvalidCast
  // before anything changes.
  bool Insert(int32_t index, TIniItem* item);
  // The new index, or -1 when refused.
  int32_t Add(TIniItem* item);
  // Removes the item without releasing it; nil out of range.
  Ref<TIniItem> Extract(int32_t index);

  // ---- nil-safe lookups: nil for a nil list or an empty name ----
  static TIniItem* FindKey(TIniList* list, UStringView name);
  static TIniItem* FindKeyBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count);
  // The key named name followed by the decimal digits of number, without building that name.
  static TIniItem* FindKeyNumbered(TIniList* list, UStringView name, int32_t number);
  // A child that is an instance of cls or of a subclass (TIniItem matches every child).
  static TIniItem* FindChild(TIniList* list, UStringView name, const ClassInfo& cls);
  static TIniItem* FindChildBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count,
                                  const ClassInfo& cls);
  // An empty name answers the list itself: the lines above the first section of a file.
  static TIniList* FindSection(TIniList* list, UStringView name);
  static TIniObject* FindObject(TIniList* list, UStringView name);
  // The last object of that name whose value equals value case-insensitively.
  static TIniObject* FindObjectWithValue(TIniList* list, UStringView name, UStringView value);
  // The nested objects in text order; nil after the last.
  static TIniObject* FirstObject(TIniList* list);
  static TIniObject* NextObject(TIniList* list, TIniObject* object);
  static UString ReadString(TIniList* list, UStringView name, UStringView def);
  static bool ReadBool(TIniList* list, UStringView name, bool def);
  static void WriteString(TIniList* list, UStringView name, UStringView text);

  // ---- creating lookups: nil for a nil list or an empty key name ----
  // The key of that name, else a new key at KeyEnd.
  static TIniItem* ForceKey(TIniList* list, UStringView name);
  static TIniItem* ForceKeyBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count);
  static TIniItem* ForceKeyNumbered(TIniList* list, UStringView name, int32_t number);
  // An empty name answers the list; a new section (followed by a blank line) goes to the end of
  // the file. Nil when the list is not a file.
  static TIniList* ForceSection(TIniList* list, UStringView name);
  // Components cut at separator: sections at file level, nested objects below (an empty one is
  // the first object), the last any child. An empty last component answers its container.
  // With create, missing containers are made and a missing last component becomes a key.
  static TIniItem* FindPath(TIniList* list, UStringView path, char16_t separator, bool create);
  static TIniItem* ForcePath(TIniList* list, UStringView path) { return FindPath(list, path, u':', true); }

 protected:
  void Dispose() override;

 private:
  friend class TObjectList;
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;

  // The head of the hash chain for the hash, building the buckets when they were dropped; nil
  // when nothing is named.
  TIniItem* ChainOf(uint32_t hash);
  // The last child whose name equals the text, or the byte range, and that passes kind.
  template <class Kind>
  static TIniItem* FindText(TIniList* list, UStringView name, Kind kind);
  template <class Kind>
  static TIniItem* FindBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count, Kind kind);
  void BuildBuckets();
  void LinkName(TIniItem* item);
  void UnlinkName(TIniItem* item);
  TIniItem* NewKey(TByteString name);
  void AddClonesOf(const TIniList& source);

  TIniItemArray items_;
  TIniItemArray buckets_;  // empty while dropped; otherwise a power of two long
  int32_t namedCount_ = 0;
  int32_t keyEnd_ = 0;
  Ref<TObjectList> objects_;
  int32_t objectIndex_ = 0;
};

// A section: "[" name "]" in the text. Only a file may hold it.
class TIniSection : public TIniList {
  QEL_CLASS(TIniSection, TIniList)

  // With a blank line, keys added later come before it, so the written section ends with an
  // empty line.
  explicit TIniSection(bool withBlankLine = false);

  void WriteTo(TTextSaver& saver, int32_t indent) override;
  void SetAttached(bool attached) override;
  Ref<TIniList> CreateEmpty() const override;
};

// A block from a line "object name: value" to its line "end"; it may sit in any list.
class TIniObject : public TIniList {
  QEL_CLASS(TIniObject, TIniList)

  explicit TIniObject(UStringView name = {}, UStringView value = {});
  // A new object inserted after the owner's last object, or at its KeyEnd when it has none;
  // it belongs to the owner.
  static TIniObject* Create(TIniList& owner, UStringView name, UStringView value);

  void WriteTo(TTextSaver& saver, int32_t indent) override;
  void SetAttached(bool attached) override;
  Ref<TIniList> CreateEmpty() const override;
};

// The document: a section without a name whose own items are the lines above the first header.
class TIniFile : public TIniSection {
  QEL_CLASS(TIniFile, TIniSection)

  TIniFile();

  void WriteTo(TTextSaver& saver, int32_t indent) override;
  Ref<TIniList> CreateEmpty() const override;
  void Clear() override;
  // A writer that is not a list is read back whole, sections included.
  void Assign(TTextWriter* source) override;

  TSectionList* Sections() const { return sections_.get(); }

  // Each clears the document first and answers whether the text could be read; on false the
  // document is empty. Malformed lines are never errors: they are kept as text lines.
  // Text with a UTF-8 or UTF-16LE byte-order mark is read as such, anything else in the ANSI
  // code page.
  bool LoadFromFile(const UString& fileName);
  bool LoadFromStream(TStream& stream);
  // The escaped one-line form SaveToValueText makes; false on a malformed escape.
  bool LoadFromValueText(const TByteString& bytes);

 protected:
  void Dispose() override;

 private:
  friend class TIniSection;
  Ref<TSectionList> sections_;
};

// The nested objects of a list (or the sections of a file) by ascending index in the list.
class TObjectList : public TRefObject {
  QEL_CLASS(TObjectList, TRefObject)

  // Nil answers 0; out of range answers nil.
  static int32_t GetCount(const TObjectList* list);
  static TIniObject* GetObject(const TObjectList* list, int32_t index);

 protected:
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniList;

  // After the last entry whose Index is not above the item's; later entries are renumbered.
  void AddEntry(TIniList* item);
  // mismatch is the assertion text when the entry at the item's position is another item.
  void RemoveEntry(TIniList* item, const char* mismatch);

  std::vector<TIniList*> Items;
};

class TSectionList : public TObjectList {
  QEL_CLASS(TSectionList, TObjectList)

  static TIniSection* GetSection(const TSectionList* list, int32_t index);

 private:
  friend class TIniFile;
  void Reset() { Items.clear(); }
};

// The saver behind the escaped one-line form: backslashes doubled, line ends as backslash and
// "n".
class TValueTextSaver : public TBytesTextSaver {
  QEL_CLASS(TValueTextSaver, TBytesTextSaver)

  void WriteText(UStringView text, int64_t start, int64_t count) override;
  void NewLine() override;
  void WriteBytes(std::span<const uint8_t> data, int64_t start, int64_t count) override;
};

// ---- document accessors: an empty section name means the lines above the first section ----
// Readers never create anything; writers create the section and key they need.
UString IniReadString(TIniList* file, UStringView section, UStringView key, UStringView def);
void IniWriteString(TIniList* file, UStringView section, UStringView key, UStringView text);
int32_t IniReadInteger(TIniList* file, UStringView section, UStringView key, int32_t def);
void IniWriteInteger(TIniList* file, UStringView section, UStringView key, int32_t value);
double IniReadFloat(TIniList* file, UStringView section, UStringView key, double def);
bool IniReadBool(TIniList* file, UStringView section, UStringView key, bool def);

// ---- the escaped one-line form of a value ----
// Backslash doubled; CR LF, LF CR, CR and LF each become backslash and "n"; other characters
// below 32 are dropped.
void EscapeIniValue(TByteString& bytes, UStringView text);
// Two backslashes give one, backslash and "n" give CR LF; any other backslash makes the text
// malformed: false and an empty result.
bool UnescapeIniBytes(TByteString& result, const TByteString& bytes, int32_t start, int32_t count);
bool UnescapeIniValue(UString& text, const TByteString& bytes);

}  // namespace qel
