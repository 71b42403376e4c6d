// Named application commands with captions and shortcuts, grouped in sets, and the process-wide
// registry through which a menu choice finds its action by number. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/kvEvents.h"
#include "app/kvKeyInput.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

class TActionsSet;
class TMenuDesc;

using TShortcutArray = std::vector<TKeyShortcut>;

class TAction : public TRefObject {
  QEL_CLASS(TAction, TRefObject)

  TAction();

  void SetCaption(UStringView caption) { Caption = UString(caption); }
  // Items TextToShortcut rejects are skipped; a change clears the set's shortcut-cache flag.
  void SetShortcuts(UStringView text, char16_t separator);
  // The set's update handler, then: true unless disabled.
  bool Update();
  // A toggle flips Checked; any other action calls the set's execute handler. False when the
  // action is disabled or, not being a toggle, has no handler to run.
  bool Execute();

  int32_t GlobalIndex = -1;
  // The next action of the same set; the set's list owns it.
  Ref<TAction> Next;
  TActionsSet* Owner = nullptr;
  int32_t Id = 0;
  TByteString Name;
  TShortcutArray Shortcuts;
  UString Caption;
  bool Checked = false;
  bool Disabled = false;
  bool Toggle = false;
  // Which of several menu items of the same action was chosen; ItemCount above 0 means the
  // action stands for a list of items.
  int32_t ItemIndex = 0;
  int32_t ItemCount = 0;

 protected:
  void Dispose() override;
};

class TActionsSet : public TEventHandler {
  QEL_CLASS(TActionsSet, TEventHandler)

  using THandler = std::function<void(TActionsSet*, TAction*)>;

  // Holds the action "Unknown" with id 0 from the start; a parent keeps the set among its children.
  TActionsSet(TActionsSet* parent, UStringView name);

  // id in 0 .. 2,097,151, not taken; a non-empty name not taken either (asserted).
  TAction* AddAction(int32_t id, UStringView name, UStringView caption);
  void SetHandlers(THandler execute, THandler update);
  // Nil when no action has the id.
  TAction* FindAction(int32_t id) const;
  TAction* FindAction(UStringView name) const;

  // Event 13 of a menu description: runs the action whose global index is the chosen item's id.
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  // The same for a menu description whose ItemIndex is the chosen item.
  void MenuChoice(TMenuDesc& menu);

  UString Name;
  bool ShortcutCacheValid = false;
  THandler OnExecute;
  THandler OnUpdate;

  static constexpr int32_t kMaxActionId = 2097151;
  static constexpr int32_t kMenuChoiceEvent = 13;

 protected:
  void Dispose() override;

 private:
  std::vector<TAction*> table_;
  std::unordered_map<std::string, TAction*> names_;
  Ref<TAction> first_;
  std::vector<Ref<TActionsSet>> children_;
};

// The action in a registry slot; nil for an empty or out-of-range slot.
TAction* RegisteredAction(int32_t globalIndex);

// The application's set: "Actions" with the application menu, About and Quit (Ctrl+Q).
constexpr int32_t kActionMainMenuApp = 1000;
constexpr int32_t kActionMainMenuAbout = 1001;
constexpr int32_t kActionMainMenuQuit = 1002;
Ref<TActionsSet> BuildApplicationActions();

// End step: empties the registry.
void ActionsDone();

}  // namespace qel
