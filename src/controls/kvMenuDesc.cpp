/*
 * Fills menu descriptions item by item and empties them on disposal. Both add methods take their
 * record from AppendSlot, so Items may be longer than Count and only the first Count records are
 * menu items.
 */
#include "controls/kvMenuDesc.h"

namespace qel {

namespace {
constexpr size_t kFirstItemCapacity = 16;
}

TMenuDesc::TMenuDesc(UStringView name) : Name(name), Events(MakeRef<TEventList>(kEventBuckets, 1)) {}

TMenuItemDesc& TMenuDesc::AppendSlot() {
  if (static_cast<size_t>(Count) >= Items.size()) Items.resize(Items.empty() ? kFirstItemCapacity : 2 * Items.size());
  // The reference holds only until the next append, whose resize can move the records.
  return Items[Count++];
}

TMenuDesc* TMenuDesc::AddItem(UStringView caption, int32_t id, bool enabled) {
  TMenuItemDesc& item = AppendSlot();
  item.Caption = caption;
  item.Id = id;
  item.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* TMenuDesc::AddNamedItem(UStringView caption, UStringView name, bool enabled) {
  TMenuItemDesc& item = AppendSlot();
  item.Caption = caption;
  item.Name = TByteString::FromUnicode(name);
  item.Disabled = enabled ? 0 : 1;
  return this;
}

void TMenuDesc::Dispose() {
  Items.clear();
  Count = 0;
  Events.reset();
  inherited::Dispose();
}

}  // namespace qel
