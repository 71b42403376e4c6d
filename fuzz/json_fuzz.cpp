// Feeds arbitrary bytes to the JSON parser, then reads every item of the tree it answers the way
// callers do: kinds, texts, numbers, names and path lookups.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "foundation/kvJSON.h"

namespace {

void Walk(qel::TJSONItem* item, qel::TJSONItem* root) {
  using namespace qel;
  JSONItemKind(item);
  JSONAsString(item);
  JSONAsFloat(item, 0);
  JSONAsInteger(item, 0);
  JSONCanHoldMembers(item);
  TByteString name;
  JSONItemName(item, name);
  // Every named member is found again by its name from its container.
  if (!name.IsEmpty() && item->Owner && TJSONList::IndexOfNameBytes(item->Owner, name) != item->Index) __builtin_trap();
  if (!name.IsEmpty()) JSONFindPath(root, Utf8ToU(name.View()));
  TJSONList* list = JSONItemList(item);
  for (int32_t i = 0; i < TJSONList::Count(list); ++i) {
    TJSONItem* member = TJSONList::GetItem(list, i);
    if (member->Owner != list || member->Index != i) __builtin_trap();
    Walk(member, root);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::TByteString text(std::string_view(reinterpret_cast<const char*>(data), size));
  qel::Ref<qel::TJSONItem> root = qel::ParseJSON(text);
  if (root) {
    Walk(root.get(), root.get());
    // Changing the tree must keep it consistent as well.
    qel::JSONSetPath(root.get(), u"fuzz.path", qel::NewJSONInteger(1));
    qel::JSONForcePath(root.get(), u"fuzz.other");
    Walk(root.get(), root.get());
  }
  return 0;
}
