// Platform-neutral menu descriptions: a tree of item records that a menu service shows and whose
// choice is reported through the description's own event table (event 13, the description as
// sender and data).
#pragma once

#include <cstdint>
#include <vector>

#include "app/kvEvents.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

class TMenuDesc;

// The event a description fires when one of its items is chosen, and when it goes (0).
constexpr int32_t MenuChoiceEvent = 13;

struct TMenuShortCut {
  uint16_t Key = 0;       // virtual-key code, 0 for no shortcut
  uint8_t Modifiers = 0;  // bit 0 Cmd, bit 1 Shift, bit 2 Alt, bit 3 Ctrl
  uint8_t Extra = 0;      // takes part in comparisons
  bool operator==(const TMenuShortCut&) const = default;
};

// Item flags.
constexpr uint8_t kMenuItemRadio = 1;
constexpr uint8_t kMenuItemChecked = 2;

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
  TMenuDesc* AddSeparator() { return AddNamedItem(u"-", u"", true); }
  // Releases the sub menus and empties the items.
  void Clear();
  // A deep copy of the items, sub menus included; no subscriptions, indexes or shell menu.
  void Assign(const TMenuDesc& source);
  // The handler hears event 13 with param, and with recursive that of every sub menu too.
  void SubscribeChoice(TEventHandler* handler, bool recursive, int32_t param);
  // Fires event 13 with ItemIndex set to index for the time of the event.
  void Choose(int32_t index);
  // The chosen item's id while the choice event runs; -1 otherwise.
  int32_t GetSelectedId() const;
  bool IsRadioItem(int32_t item) const { return InRange(item) && (Items[size_t(item)].Flags & kMenuItemRadio); }
  bool IsCheckedItem(int32_t item) const { return InRange(item) && (Items[size_t(item)].Flags & kMenuItemChecked); }
  bool InRange(int32_t item) const { return item >= 0 && item < Count; }

  UString Name;
  // The size is the capacity: 16 at the first item, doubled when full.
  TMenuItemDescArray Items;
  int32_t Count = 0;
  // The chosen item while the choice event runs, otherwise -1.
  int32_t ItemIndex = -1;
  int32_t DefaultIndex = -1;
  // A shell context menu shown instead of the items; set only by the shell-menu hook.
  Ref<TRefObject> ShellMenu;
  // The description's event table; the description is the sender of its events. A table of its
  // own, so that firing while the description is disposed holds no reference to it.
  Ref<TEvents> Events;

 protected:
  void Dispose() override;

 private:
  TMenuItemDesc& AppendSlot();
};

// "EditContextMenu": Undo, Redo, -, Cut, Copy, Paste, Delete, -, Select All; nil outside the
// unit's lifetime. The edit controls show it.
TMenuDesc* EditContextMenu();
void EditContextMenuInit();
void EditContextMenuDone();

}  // namespace qel
