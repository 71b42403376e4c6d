// The list control: items stacked at the list's width, each a control with a caption child, and
// divider rows. It keeps a focused item, an anchor and a selected flag per item, and supports
// single selection, Shift ranges, Ctrl toggling, hover tracking (for menus) and keyboard
// navigation. It does not scroll by itself: the list box puts it into a scroll box.
// UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/kvFrameCaption.h"
#include "controls/kvFrameListTheme.h"

namespace qel {

class TFrameListItem;

// How the next focus change updates the selection.
enum : int32_t { kSelectSingle = 0, kSelectRange = 1, kSelectKeep = 2, kSelectExtend = 3 };

class TFrameList : public TFrameControl {
  QEL_CLASS(TFrameList, TFrameControl)
  explicit TFrameList(Ref<TDrawFrame> frame);

  virtual void SelectAll();
  virtual void ClearSelection();

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  void Clear();
  TFrameListItem* AddItem(UStringView text);
  // Nil outside 0..Count.
  TFrameListItem* InsertItem(int32_t index, UStringView text);
  // A negative height makes an etched line that follows the padding.
  TFrameListItem* AddDivider(int32_t index, int32_t height);
  int32_t GetCount() const { return int32_t(Items.size()); }
  TFrameListItem* GetItem(int32_t index) const;
  TFrameListItem* GetFocusedItem() const;
  // After (before) from, or from the start (end) for nil: enabled and, when asked, selectable.
  TFrameListItem* FindNextItem(TFrameListItem* from, bool selectableOnly) const;
  TFrameListItem* FindPrevItem(TFrameListItem* from, bool selectableOnly) const;
  void SetColor(TColor32 c);
  // The list's own tab-stop property; navigation reaches the list only while no item is focused.
  bool IsTabStop() const { return ListTabStop; }
  void SetTabStop(bool on) override;
  void UpdateTabStop();
  void LayoutItems();
  uint8_t ItemState(const TFrameListItem* item) const;

  // The list's bookkeeping, called by the items.
  bool InsertItemAt(TFrameListItem* item, int32_t index);
  void RemoveItem(TFrameListItem* item);

  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;
  bool HitTest(int32_t, int32_t) override { return false; }
  void HandleEvent(TRefObject*, int32_t, TRefObject*) override {}
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  void Resized() override;
  void Changed(TRefObject* data) override;
  void ActiveChanged() override;
  void FocusedChildChanging() override;
  void FocusedChildChanged() override;
  void KeyPress(TKeyboardData& key) override;

  Ref<TListTheme> Theme;
  bool ListTabStop = false;
  TColor32 Color = 0;
  std::vector<TFrameListItem*> Items;  // children of the list
  int32_t UpdateCount = 0;
  bool PendingChange = false, PendingLayout = false;
  int32_t ItemsHeight = 0;
  bool HoverSelecting = false;
  TFrameListItem* Anchor = nullptr;
  int32_t SelectMode = kSelectSingle;
  bool ShowSelectionInactive = false;
  bool PlainItems = false;
  bool HotTrack = false;
  bool WrapKeys = false;
  bool MultiSelect = false;
  bool AutoSelect = true;

 protected:
  void Dispose() override;
};

class TFrameListItem : public TFrameControl {
  QEL_CLASS(TFrameListItem, TFrameControl)
  // On a new frame of the list before the item at index (at the end outside 0..Count-1); a
  // negative index makes a child that is not one of the items.
  TFrameListItem(TFrameList* list, int32_t index);

  virtual void GetChildrenBounds(TRect& rect);
  virtual void SetSelectable(bool on) { Selectable = on; }
  virtual void SetSelected(bool on);
  virtual bool IsSelectable() { return Selectable; }
  virtual void GetPadding(TRect& rect);

  TFrameCaption* GetCaption(bool create);
  void InvalidateSize();
  void SelectByMouse(TMouseData& mouse);
  TFrameListItem* ItemAtMouse(TMouseData& mouse);

  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void Changed(TRefObject* data) override;
  void VisibleChanged() override;
  void KeyPress(TKeyboardData& key) override;
  void Resized() override;
  void EnabledChanged() override;
  void ActiveChanged() override;
  void GetFontParams(TFontParams& font) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;

  TFrameList* List = nullptr;
  // The place among the list's items; -1 outside them. (Index is the place among the children.)
  int32_t ItemIndex = -1;
  bool Selected = false;
  bool DeferredSelect = false;
  int32_t CachedWidth = 0;
  bool SizeValid = false;
  TPoint Heights[2]{};  // (width, height) pairs, newest first
  int32_t HeightCount = 0;
  bool Selectable = false;

 protected:
  void Dispose() override;
};

class TDivItem : public TFrameListItem {
  QEL_CLASS(TDivItem, TFrameListItem)
  TDivItem(TFrameList* list, int32_t index, int32_t height);

  void SetSelectable(bool) override {}
  void SetSelected(bool) override {}
  int32_t GetHeightFor(int32_t width) override;
  void Paint(TDrawSurfaceEx* surface) override;

  int32_t DivHeight;
};

}  // namespace qel
