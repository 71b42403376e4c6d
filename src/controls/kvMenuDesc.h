// Platform-neutral menu descriptions: a tree of item records that a menu service shows and whose
// choice is reported through the description's event table.
#pragma once

#include <cstdint>
#include <vector>

#include "app/kvEventList.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

class TMenuDesc;

struct TMenuShortCut {
  uint16_t Key = 0;       // virtual-key code, 0 for no shortcut
  uint8_t Modifiers = 0;  // bit 0 Cmd, bit 1 Shift, bit 2 Alt, bit 3 Ctrl
  uint8_t Extra = 0;      // takes part in comparisons
};

struct TMenuItemDesc {
  // "-" makes a separator; an ampersand marks the accelerator letter.
  UString Caption;
  TByteString Name;  // UTF-8; empty for items added by command id
  int32_t Id = 0;    // 0 for named items
  uint8_t Disabled = 0;
  TMenuShortCut ShortCut;
  uint8_t Flags = 0;  // bit 0 radio-style item, bit 1 checked
  Ref<TMenuDesc> SubMenu;
};
using TMenuItemDescArray = std::vector<TMenuItemDesc>;

// UI thread only.
class TMenuDesc : public TRefObject {
  QEL_CLASS(TMenuDesc, TRefObject)

  static constexpr int32_t kEventBuckets = 16;

  explicit TMenuDesc(UStringView name);

  // Both answer the description, so that calls chain.
  TMenuDesc* AddItem(UStringView caption, int32_t id, bool enabled);
  // The name is kept as UTF-8.
  TMenuDesc* AddNamedItem(UStringView caption, UStringView name, bool enabled);

  UString Name;
  // The size is the capacity: 16 at the first item, doubled when full.
  TMenuItemDescArray Items;
  int32_t Count = 0;
  // The chosen item while the choice event runs, otherwise -1.
  int32_t ItemIndex = -1;
  int32_t DefaultIndex = -1;
  // The description is the sender of its events.
  Ref<TEventList> Events;

 protected:
  void Dispose() override;

 private:
  TMenuItemDesc& AppendSlot();
};

}  // namespace qel
