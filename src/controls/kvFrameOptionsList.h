// The options list: a scrolling form component of rows (lines) of property cells (labels, edit
// boxes, choice buttons, check boxes, radio buttons) laid out in columns that the lines naming
// one line format share. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/kvFormServices.h"
#include "controls/kvCommFrameControls.h"
#include "controls/kvFrameCaption.h"
#include "controls/kvStdFrameControls.h"

namespace qel {

class TFrameOptionsList;
class TOptionsLine;

// Column positions shared by the lines that name the format.
class TOptionsLineFormat : public TRefObject {
  QEL_CLASS(TOptionsLineFormat, TRefObject)
  std::vector<int32_t> Columns;
  // A column takes the smallest position of itself and every later column.
  bool Minimum = false;
};

class TOptionsProp : public TFrameControl {
  QEL_CLASS(TOptionsProp, TFrameControl)
  explicit TOptionsProp(Ref<TDrawFrame> frame);

  // Lines and properties let the mouse through to the controls inside them.
  bool HitTest(int32_t, int32_t) override { return false; }
  int32_t GetWidth() override { return Inner ? Inner->GetWidth() : TFrameControl::GetWidth(); }
  int32_t GetHeightFor(int32_t width) override;
  void Resized() override;

  virtual UString GetValue() { return {}; }
  virtual void SetValue(UStringView) {}
  virtual UString GetText() { return Caption ? Caption->Text : UString(); }
  virtual void SetText(UStringView text);
  // The value at the name's place among the choice names.
  virtual void SetValueByName(UStringView name);
  virtual bool HasValue() { return false; }

  TOptionsLine* Line = nullptr;
  TFrameControl* Inner = nullptr;
  TFrameCaption* Caption = nullptr;
  TFrameControl* Secondary = nullptr;
  TRect PropMargins{3, 4, 3, 4};  // scaled at construction
  int32_t Group = 0;
  std::vector<UString> ChoiceNames;
  int32_t FixedHeight = -1;  // the spacer's
};

// Makes a property on the frame.
using TOptionsPropFactory = TOptionsProp* (*)(Ref<TDrawFrame> frame);

class TOptionsLine : public TFramePanel {
  QEL_CLASS(TOptionsLine, TFramePanel)
  TOptionsLine(Ref<TDrawFrame> frame, TFrameOptionsList* list);

  TOptionsProp* AddProp(TOptionsPropFactory factory, const UString* value = nullptr, const UString* choice = nullptr);
  // The index must lie in 0..count: anything else is an internal assertion.
  TOptionsProp* InsertProp(int32_t index, TOptionsPropFactory factory, const UString* value = nullptr,
                           const UString* choice = nullptr);
  void LayoutProps();
  // Shows or hides the line once the delay has passed.
  void SetVisibleDelayed(bool visible, uint32_t delayMs);
  int32_t GetPropCount() const { return int32_t(Props.size()); }
  TOptionsProp* GetProp(int32_t i) const { return i >= 0 && i < GetPropCount() ? Props[size_t(i)] : nullptr; }

  bool HitTest(int32_t, int32_t) override { return false; }
  void Update() override;

  TFrameOptionsList* List;
  int32_t LineIndex = 0;
  std::vector<TOptionsProp*> Props;  // children of the line
  int32_t FormatIndex = 0;
  int32_t Group = 0;
  uint32_t DelayStart = 0, Delay = 0;
  bool DelayedVisible = true;
  bool DelayPending = false;
};

class TFrameOptionsList : public TFormComponent {
  QEL_CLASS(TFrameOptionsList, TFormComponent)
  using TFormComponent::TFormComponent;

  void Setup() override;
  TOptionsLine* AddLine(int32_t format) { return InsertLine(GetLineCount(), format); }
  TOptionsLine* InsertLine(int32_t index, int32_t format);
  // The last line, made with format 0 when there is none.
  TOptionsLine* LastLine();
  TOptionsLine* GetLine(int32_t i) const { return i >= 0 && i < GetLineCount() ? Lines[size_t(i)] : nullptr; }
  int32_t GetLineCount() const { return int32_t(Lines.size()); }
  // Made on first use; nil for a negative index.
  TOptionsLineFormat* GetFormat(int32_t index);
  // The x of column i in the lines of the format.
  int32_t ColumnX(const TOptionsLineFormat* format, int32_t i);
  int32_t ClientWidth();
  void LayoutLines(int32_t from);
  void UpdateLines();
  int32_t ScrollOffset() const { return Content ? -Content->GetPos().Y : 0; }
  void ScrollTo(int32_t offset);
  void ScrollIntoView(TFrameControl* line);
  virtual TFrameScrollBar* CreateScrollBar();

  Ref<TDrawFrame> AddChildFrame() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void ActiveChanged() override;
  void Resized() override;

  std::vector<TOptionsLine*> Lines;  // children of the content panel
  int32_t DefaultGroup = 0;
  TFramePanel* Content = nullptr;
  TFrameScrollBar* VertScrollBar = nullptr;
  std::vector<Ref<TOptionsLineFormat>> Formats;
  bool Clip = false;
  bool NoScrollBar = false;
  TRect ListMargins{0, 0, 0, 0};
  TColor32 Background = 0;

 private:
  void Wheel(TMouseData& mouse);
  void FocusedLineIntoView();
};

// An options list on the owner, set up and focused.
TFrameOptionsList* CreateOptionsList(TFrameControl* owner);

// The clock of delayed line visibility; tests drive it.
using TOptionsTickFunc = uint32_t (*)();
extern TOptionsTickFunc OptionsTick;

}  // namespace qel
