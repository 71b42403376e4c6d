// Feeds arbitrary bytes to the ini reader (any encoding it detects), checks the tree it builds,
// reads every item the way callers do, and checks that the written text is stable: read back and
// written again, through a copy, or through the escaped one-line form, it comes out the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"

namespace {

using namespace qel;

std::string Written(TTextWriter& writer) {
  Ref<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  saver->WriteObject(writer);
  saver->Finish();
  return std::string(saver->Buffer.begin(), saver->Buffer.end());
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Walk(TIniList* list) {
  int32_t objects = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* item = list->Item(i);
    Check(item->Owner() == list && item->Index() == i);
    UString name = TIniItem::GetName(item);
    TIniItem::GetString(item);
    TIniItem::GetInt64(item, 0);
    TIniItem::GetFloat(item, 0);
    TIniItem::GetBool(item, false);
    TIniItem::GetCommaList(item, ',').GetIntDef(1, 0);
    if (!name.empty()) {
      // The last child of the name is found, and nothing before this one.
      TIniItem* found = TIniList::FindChild(list, name, TIniItem::StaticClassInfo());
      Check(found && found->Index() >= i);
      if (item->IsKey()) Check(TIniList::FindKey(list, name)->Index() >= i);
    }
    if (auto* object = As<TIniObject>(item)) {
      Check(TObjectList::GetObject(list->Objects(), objects) == object && object->ObjectIndex() == objects);
      ++objects;
    }
    if (auto* child = As<TIniList>(item)) Walk(child);
  }
  Check(TObjectList::GetCount(list->Objects()) == objects && list->KeyEnd() <= list->Count());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitAllUnits();
  LeakReportOff = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
  if (!file->LoadFromStream(*stream)) return 0;
  Walk(file.get());
  std::string first = Written(*file);

  Ref<TIniFile> again = MakeRef<TIniFile>();
  Ref<TStringStream> text = MakeRef<TStringStream>("\xEF\xBB\xBF" + first);
  Check(again->LoadFromStream(*text));
  Check(Written(*again) == first);

  Ref<TIniItem> copy = file->Clone();
  Check(Written(*copy) == first);

  TByteString line;
  Check(TIniItem::SaveToValueText(file.get(), line));
  Ref<TIniFile> unescaped = MakeRef<TIniFile>();
  Check(unescaped->LoadFromValueText(line));
  Check(Written(*unescaped) == first);

  // Changing the document keeps it consistent.
  IniWriteString(file.get(), u"fuzz", u"key", u"value");
  TIniList::ForcePath(file.get(), u"fuzz:object:key");
  if (TIniObject* object = TIniList::FirstObject(file.get())) object->Assign(TIniList::FirstObject(object));
  Walk(file.get());
  return 0;
}
