// A small JSON tree for parameter sets, with a tolerant parser. Scalars are held as normalised
// UTF-8 text; integers are 32-bit (larger ones are kept as numbers), numbers keep eight fraction
// digits, and an empty object cannot be told from an empty array. There is no text writer.
//
// Every accessor accepts nil and answers nil, the empty text or the caller's default. Member
// names match exactly; a member stored under an existing name replaces the old one in place; path
// components are separated by ".".
//
// Ownership: a list owns its items, an object owns its list, an item belongs to at most one list;
// releasing the root releases the whole tree. Operations that store an item take one reference
// from the caller (a Ref) and hand it to the list; when they refuse, that reference is dropped.
//
// No locks: a name lookup may build the list's name index (a write), so a tree shared between
// threads needs every access serialised by its users, reads included.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvMaps.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

using TJSONKind = uint8_t;
constexpr TJSONKind jkNull = 0;
constexpr TJSONKind jkBoolean = 1;
constexpr TJSONKind jkString = 2;
constexpr TJSONKind jkInteger = 3;
constexpr TJSONKind jkNumber = 4;
constexpr TJSONKind jkArray = 5;
constexpr TJSONKind jkObject = 6;

class TJSONList;

// A plain item is the null value.
class TJSONItem : public TRefObject {
  QEL_CLASS(TJSONItem, TRefObject)

  virtual TJSONList* GetList() { return nullptr; }
  virtual TJSONKind GetKind() { return jkNull; }

  // Takes the item out of its owner and hands the owner's reference to the caller; nil when the
  // item has no owner.
  static Ref<TJSONItem> Detach(TJSONItem* item);
  // Text; the empty text for nil.
  static void GetValueBytes(TJSONItem* item, TByteString& value);

  TJSONList* Owner = nullptr;  // back link
  int32_t Index = 0;           // position in Owner
  // UTF-8: "1" or "0" for a boolean, the decoded characters of a string, the decimal text of an
  // integer, the formatted number.
  TByteString Text;

 protected:
  // An item released while it still belongs to a list leaves it first.
  void Dispose() override;
};

class TJSONValue : public TJSONItem {
  QEL_CLASS(TJSONValue, TJSONItem)
  explicit TJSONValue(TJSONKind kind) : Kind(kind) {}
  TJSONKind GetKind() override { return Kind; }
  TJSONKind Kind;  // 1 to 4
};

// Arrays and objects alike: an object while its list holds a name, otherwise an array.
class TJSONObject : public TJSONItem {
  QEL_CLASS(TJSONObject, TJSONItem)
  TJSONObject();
  TJSONList* GetList() override { return List.get(); }
  TJSONKind GetKind() override;
  Ref<TJSONList> List;

 protected:
  void Dispose() override;
};

using TJSONItemArray = std::vector<TJSONItem*>;

// The members of an object or the elements of an array. All operations are static and accept a
// nil list. Positions beyond the end of Names, and positions holding an empty name, are unnamed.
class TJSONList : public TRefObject {
  QEL_CLASS(TJSONList, TRefObject)

  static int32_t Count(const TJSONList* list);
  // Nil out of range.
  static TJSONItem* GetItem(const TJSONList* list, int32_t i);
  // The empty text when unnamed or out of range.
  static void GetName(TJSONList* list, int32_t i, TByteString& name);
  // The position of the member with exactly that name; -1 when missing, for the empty name and
  // for a nil list.
  static int32_t IndexOfName(TJSONList* list, UStringView name);
  static int32_t IndexOfNameBytes(TJSONList* list, const TByteString& name);
  static TJSONItem* FindByName(TJSONList* list, UStringView name);
  // The member of that name when it is an array or object; otherwise a member of another kind is
  // released and a new empty object is appended under the name.
  static TJSONItem* ForceContainer(TJSONList* list, const TByteString& name);
  // Stores the item under the name: it leaves its previous owner, and replaces (and releases) a
  // member of the same name in place, else it is appended. Answers its position, -1 for a nil
  // list or an item that holds the list itself. A nil item is an assertion failure.
  static int32_t Add(TJSONList* list, UStringView name, Ref<TJSONItem> item);
  static int32_t AddBytes(TJSONList* list, const TByteString& name, Ref<TJSONItem> item);
  // An unnamed item at index 0 .. Count (names stay with their items); false beyond.
  static bool InsertItem(TJSONList* list, int32_t index, Ref<TJSONItem> item);
  // Appends an unnamed item; its position, or -1.
  static int32_t AddItem(TJSONList* list, Ref<TJSONItem> item);
  // Removes member i (with its name) and hands the list's reference to the caller; nil out of
  // range.
  static Ref<TJSONItem> Extract(TJSONList* list, int32_t i);
  // Releases every member.
  static void Clear(TJSONList* list);

  TJSONObject* Owner = nullptr;
  // The size is the capacity: at least 8, doubled when full.
  TJSONItemArray Items;
  int32_t ItemCount = 0;
  // The member names by position; never ends with an empty name, so it is empty exactly when no
  // member is named.
  TIDList Names;

 protected:
  void Dispose() override;

 private:
  friend class TJSONItem;
  // Whether the list may take the item: not nil, and not inside the item itself (that would make
  // the tree own itself). The item then leaves its previous owner, which drops that owner's
  // reference; the caller's keeps it alive.
  static bool TakeOver(TJSONList* list, TJSONItem* item);
  // Takes item i out without touching its reference count.
  static TJSONItem* Unlink(TJSONList* list, int32_t i);
  // Stores the item at index 0 .. Count, moving later items up, and hands it the reference.
  static void Place(TJSONList* list, int32_t index, Ref<TJSONItem> item);
};

// ---- parsing --------------------------------------------------------------------------------------

// Receiver of parse events.
class TCustomJSONBuilder : public TRefObject {
  QEL_CLASS(TCustomJSONBuilder, TRefObject)
  virtual void BeginContainer(const TByteString& name, bool isObject) = 0;
  virtual void EndContainer() = 0;
  virtual void AddValue(const TByteString& name, const TByteString& text, TJSONKind kind) = 0;
};

// Builds the tree; Root holds it until the caller takes it.
class TJSONBuilder : public TCustomJSONBuilder {
  QEL_CLASS(TJSONBuilder, TCustomJSONBuilder)
  void BeginContainer(const TByteString& name, bool isObject) override;
  void EndContainer() override;
  // An integer outside 32 bits is kept as a number.
  void AddValue(const TByteString& name, const TByteString& text, TJSONKind kind) override;

  TJSONList* Current = nullptr;
  Ref<TJSONItem> Root;
  int32_t Depth = 0;

 protected:
  void Dispose() override;

 private:
  void Store(const TByteString& name, Ref<TJSONItem> item, const char* duplicateText);
};

// Containers nested deeper than this make the text malformed.
constexpr int32_t kMaxJSONDepth = 256;

// Parses one value; text after it is not examined. Blanks are all bytes up to 32.
struct TJSONParser {
  // False on malformed text, with the reason in Error; the builder then holds what was built.
  bool Parse(const TByteString& text, TCustomJSONBuilder* builder);

  TByteString Text;
  int32_t Position = 0;
  int32_t TextEnd = 0;
  TCustomJSONBuilder* Builder = nullptr;  // set only during a parse
  UString Error;

 private:
  bool Fail(const char* message);
  void SkipBlanks();
  bool AtEnd() const { return Position >= TextEnd; }
  uint8_t Current() const { return Text.ByteAt(Position); }
  bool ParseValue(const TByteString& name, int32_t depth);
  bool ParseContainer(const TByteString& name, int32_t depth);
  bool ParseString(TByteString& value);
  bool ParseNumber(TByteString& token, bool& isFloat);
  bool ParseIdent(TByteString& ident);
};

// The root item, or nil for an empty or malformed text (nothing partial is returned).
Ref<TJSONItem> ParseJSON(const TByteString& text);

// ---- constructors: each answers a new unattached item -------------------------------------------

Ref<TJSONItem> NewJSONNull();
Ref<TJSONItem> NewJSONBool(bool value);
// A value of the given kind holding the UTF-8 text unchanged.
Ref<TJSONItem> NewJSONString(const TByteString& text, TJSONKind kind = jkString);
Ref<TJSONItem> NewJSONInteger(int32_t value);
// Fixed notation with that many fraction digits, then trailing zeros and a bare point dropped.
Ref<TJSONItem> NewJSONNumber(double value, int32_t fractionDigits);
// Both give an empty container; it becomes an object when a named member is added.
Ref<TJSONObject> NewJSONArray();
Ref<TJSONObject> NewJSONObject();

// ---- reading --------------------------------------------------------------------------------------

TJSONKind JSONItemKind(TJSONItem* item);
TJSONList* JSONItemList(TJSONItem* item);
// The item's name in its owner's list (empty when unnamed); unchanged when it has no owner.
void JSONItemName(TJSONItem* item, TByteString& name);
// Malformed UTF-8 in the text reads as U+FFFD.
UString JSONAsString(TJSONItem* item);
// Text read as a float or a 32-bit integer; the default when it does not parse (a container or a
// null), so a boolean true reads as 1.
double JSONAsFloat(TJSONItem* item, double def);
int32_t JSONAsInteger(TJSONItem* item, int32_t def);
// True for an object, and for an array without members.
bool JSONCanHoldMembers(TJSONItem* item);

// ---- paths ----------------------------------------------------------------------------------------

// Follows member names separated by "."; empty components are skipped and an empty path answers
// the item. Nil when a member is missing or a step has no list.
TJSONItem* JSONFindPath(TJSONItem* item, UStringView path);
// Enters or creates a container for every component (a member of another kind is replaced by a
// new object appended under its name) and answers the last one. The item must be an array or an
// object, else nil.
TJSONItem* JSONForcePath(TJSONItem* item, UStringView path);
// Stores the item under the last component, in the container forced for the components before
// it (the root itself when there is no "."). The item is released when there is no such
// container or the last component is empty.
void JSONSetPath(TJSONItem* root, UStringView path, Ref<TJSONItem> item);

}  // namespace qel
