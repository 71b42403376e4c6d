/*
 * Builds menu descriptions as trees of item records and reports a choice through the description's
 * event table. Choose sets ItemIndex and fires the event, and a subscriber reads the choice back
 * with GetSelectedId during that call. Items may hold spare slots at its end, so readers must stop
 * at Count and not at the vector's size. The shared edit menu lives between its Init and Done
 * calls.
 */
#include "app/kvMenuDesc.h"

namespace qel {

namespace {
constexpr size_t kFirstItemCapacity = 16;

Ref<TMenuDesc> g_editContextMenu;
}

TMenuDesc::TMenuDesc(UStringView name) : Name(name), Events(MakeRef<TEvents>(this, kEventBuckets)) {}

TMenuItemDesc& TMenuDesc::AppendSlot() {
  // Growing may move the records, so the returned reference holds only until the next append.
  // Sizes go 16, 32, 64.
  if (static_cast<size_t>(Count) >= Items.size()) Items.resize(Items.empty() ? kFirstItemCapacity : 2 * Items.size());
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

void TMenuDesc::Clear() {
  for (TMenuItemDesc& item : Items) item = TMenuItemDesc{};
  Items.clear();
  Count = 0;
}

void TMenuDesc::Assign(const TMenuDesc& source) {
  // Clear would empty the source as well.
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.Count; ++i) {
    TMenuItemDesc& item = AppendSlot();
    item = source.Items[size_t(i)];
    if (TMenuDesc* sub = source.Items[size_t(i)].SubMenu.get()) {
      // The record copy shares the source's sub menu; this replaces it with a separate copy.
      item.SubMenu = MakeRef<TMenuDesc>(sub->Name);
      item.SubMenu->Assign(*sub);
    }
  }
}

void TMenuDesc::SubscribeChoice(TEventHandler* handler, bool recursive, int32_t param) {
  if (!handler) return;
  Events->SubscribeParam(MenuChoiceEvent, param, handler);
  if (!recursive) return;
  // Only sub menus present now are covered, not ones added later.
  for (int32_t i = 0; i < Count; ++i)
    if (TMenuDesc* sub = Items[size_t(i)].SubMenu.get()) sub->SubscribeChoice(handler, true, param);
}

void TMenuDesc::Choose(int32_t index) {
  // Keeps the description alive if a handler drops the last outside reference.
  Ref<TMenuDesc> hold = Ref<TMenuDesc>::Share(this);
  // A handler may call Choose again; the inner call then restores the outer choice.
  const int32_t saved = ItemIndex;
  ItemIndex = index;
  try {
    Events->Fire(MenuChoiceEvent, this);
  } catch (...) {
    ItemIndex = saved;
    throw;
  }
  ItemIndex = saved;
}

int32_t TMenuDesc::GetSelectedId() const { return InRange(ItemIndex) ? Items[size_t(ItemIndex)].Id : -1; }

void TMenuDesc::Dispose() {
  ShellMenu.reset();
  // Subscribers hear that the description goes.
  if (Ref<TEvents> events = std::move(Events)) events->Fire(0);
  // Cleared after event 0, so that its subscribers can still read the items.
  Clear();
  inherited::Dispose();
}

// ---- the edit context menu ------------------------------------------------------------------------

TMenuDesc* EditContextMenu() { return g_editContextMenu.get(); }

void EditContextMenuInit() {
  g_editContextMenu = MakeRef<TMenuDesc>(u"EditContextMenu");
  g_editContextMenu->AddItem(u"Undo", 1, true)
      ->AddItem(u"Redo", 2, true)
      ->AddNamedItem(u"-", u"", true)
      ->AddItem(u"Cut", 3, true)
      ->AddItem(u"Copy", 4, true)
      ->AddItem(u"Paste", 5, true)
      ->AddItem(u"Delete", 6, true)
      ->AddNamedItem(u"-", u"", true)
      ->AddItem(u"Select All", 7, true);
}

void EditContextMenuDone() { g_editContextMenu.reset(); }

}  // namespace qel
