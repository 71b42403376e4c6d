/*
 * Actions live in sets and are also entered in one process-wide registry of plain pointers that
 * own nothing. A set owns its actions through a linked list, with an id table and a name map as
 * lookups into it. A menu choice goes from the item's id to a registry slot, then to the action's
 * Execute, which calls back into the handlers of the set that owns it. The application's set is
 * built at the end, and ActionsDone empties the registry.
 */
#include "player/kvActions.h"

#include "app/kvMenuDesc.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr char kUnitName[] = "kvActions";

// Slots are never reused, so a menu id that names a disposed action finds an empty slot.
std::vector<TAction*> g_registry;
int32_t g_registryCount = 0;

int32_t TakeRegistrySlot(TAction* action) {
  if (g_registry.empty()) g_registry.resize(64);
  // Doubles when full: the 65th action finds 64 slots taken and gets index 64 in a table of 128.
  if (g_registryCount == static_cast<int32_t>(g_registry.size())) g_registry.resize(g_registry.size() * 2);
  g_registry[g_registryCount] = action;
  return g_registryCount++;
}

bool SameShortcut(const TKeyShortcut& a, const TKeyShortcut& b) {
  return a.Key == b.Key && a.Modifiers == b.Modifiers && a.ModifierMask == b.ModifierMask;
}

}  // namespace

TAction* RegisteredAction(int32_t globalIndex) {
  if (globalIndex < 0 || globalIndex >= g_registryCount) return nullptr;
  return g_registry[globalIndex];
}

TAction::TAction() { GlobalIndex = TakeRegistrySlot(this); }

void TAction::Dispose() {
  // The comparison also covers disposal after ActionsDone: the count is then 0, the lookup gives
  // nil and the emptied vector is not indexed.
  if (RegisteredAction(GlobalIndex) == this) g_registry[GlobalIndex] = nullptr;
  inherited::Dispose();
}

void TAction::SetShortcuts(UStringView text, char16_t separator) {
  TShortcutArray accepted;
  size_t start = 0;
  // The bound is inclusive, so empty text or a trailing separator still yields one empty piece.
  // "Ctrl+Q" ends at 6, start becomes 7 and the loop stops.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == UStringView::npos) end = text.size();
    TKeyShortcut shortcut;
    if (TextToShortcut(text.substr(start, end - start), shortcut)) accepted.push_back(shortcut);
    start = end + 1;
  }
  bool changed = accepted.size() != Shortcuts.size();
  // Compared by position, so the same shortcuts in another order count as a change.
  for (size_t i = 0; !changed && i < accepted.size(); ++i) changed = !SameShortcut(accepted[i], Shortcuts[i]);
  Shortcuts = std::move(accepted);
  if (changed && Owner) Owner->ShortcutCacheValid = false;
}

bool TAction::Update() {
  // Runs before Disabled is read, so the handler can still enable or disable the action for this
  // very call.
  if (Owner && Owner->OnUpdate) Owner->OnUpdate(Owner, this);
  return !Disabled;
}

bool TAction::Execute() {
  if (Toggle) {
    if (!Update()) return false;
    Checked = !Checked;
    return true;
  }
  if (!Update() || !Owner || !Owner->OnExecute) return false;
  Owner->OnExecute(Owner, this);
  return true;
}

TActionsSet::TActionsSet(TActionsSet* parent, UStringView name) : Name(name) {
  AddAction(0, u"Unknown", u"");
  if (parent) parent->children_.push_back(Ref<TActionsSet>::Share(this));
}

TAction* TActionsSet::AddAction(int32_t id, UStringView name, UStringView caption) {
  QEL_ASSERT(id >= 0 && id <= kMaxActionId, "Action Index is Out of Range");
  if (table_.size() <= static_cast<size_t>(id)) {
    // Doubling from 32, id 1000 gives a table of 1024.
    size_t size = table_.empty() ? 32 : table_.size();
    while (size <= static_cast<size_t>(id)) size *= 2;
    table_.resize(size, nullptr);
  }
  QEL_ASSERT(table_[id] == nullptr, "Duplicate Action Index");
  Ref<TAction> action = MakeRef<TAction>();
  action->Owner = this;
  action->Id = id;
  action->Name = TByteString::FromUnicode(name);
  action->Next = std::move(first_);
  first_ = std::move(action);
  TAction* added = first_.get();
  table_[id] = added;
  if (!name.empty()) {
    TAction*& slot = names_[UToUtf8(name)];
    const bool duplicate = slot != nullptr;
    slot = added;
    QEL_ASSERT(!duplicate, "Duplicate Action ID");
  }
  if (!caption.empty()) added->SetCaption(caption);
  return added;
}

void TActionsSet::SetHandlers(THandler execute, THandler update) {
  OnExecute = std::move(execute);
  OnUpdate = std::move(update);
}

TAction* TActionsSet::FindAction(int32_t id) const {
  return id >= 0 && static_cast<size_t>(id) < table_.size() ? table_[id] : nullptr;
}

TAction* TActionsSet::FindAction(UStringView name) const {
  auto it = names_.find(UToUtf8(name));
  return it == names_.end() ? nullptr : it->second;
}

void TActionsSet::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  if (param == kMenuChoiceEvent && sender && sender->Is<TMenuDesc>()) MenuChoice(*static_cast<TMenuDesc*>(sender));
  inherited::HandleEvent(sender, param, data);
}

void TActionsSet::MenuChoice(TMenuDesc& menu) {
  const int32_t chosen = menu.ItemIndex;
  if (chosen < 0 || chosen >= menu.Count) return;
  const int32_t id = menu.Items[chosen].Id;
  // The item's id is a registry index, not the action's Id, so the action may belong to another
  // set.
  TAction* action = RegisteredAction(id);
  if (!action) return;
  int32_t index = 0;
  // Counts the adjacent items above with the same id: with ids 70, 71, 71, 71 and item 3 chosen,
  // the index is 2.
  if (action->ItemCount > 0)
    for (int32_t i = chosen - 1; i >= 0 && menu.Items[i].Id == id; --i) ++index;
  action->ItemIndex = index;
  action->Execute();
}

void TActionsSet::Dispose() {
  children_.clear();
  names_.clear();
  table_.clear();
  // Unlinked one by one, so a long list is not released recursively.
  while (first_) {
    Ref<TAction> next = std::move(first_->Next);
    // An action still referenced elsewhere outlives the set; without an owner its Update skips the
    // handler.
    first_->Owner = nullptr;
    first_ = std::move(next);
  }
  inherited::Dispose();
}

Ref<TActionsSet> BuildApplicationActions() {
  Ref<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Actions");
  set->AddAction(kActionMainMenuApp, u"constMainMenuApp", u"MNU:LumetrixPlayer");
  set->AddAction(kActionMainMenuAbout, u"constMainMenuAbout", u"MNU:About");
  set->AddAction(kActionMainMenuQuit, u"constMainMenuQuit", u"MNU:Quit")->SetShortcuts(u"Ctrl+Q", u',');
  return set;
}

void ActionsDone() {
  g_registry.clear();
  g_registryCount = 0;
}

}  // namespace qel
