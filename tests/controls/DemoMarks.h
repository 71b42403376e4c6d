// A check box and a radio button with a plain look for the tests (a box of the sheet's states and
// its mark icon left of the caption): enough to see and click them before the styled ones exist.
#pragma once

#include <algorithm>
#include <type_traits>

#include "app/kvDrawers.h"
#include "controls/kvFrameControlStyles.h"
#include "controls/kvStdFrameControls.h"

namespace qeltest {

constexpr int32_t kMarkSize = 13;

template <class Base>
class TDemoMark : public Base {
 public:
  explicit TDemoMark(qel::Ref<qel::TDrawFrame> frame) : Base(std::move(frame)) {}

  // Makes the caption on the first call, in a child frame of the mark. Until then Caption is null,
  // which LayoutCaption has to allow for.
  qel::TFrameCaption* GetCaption() override {
    if (!Caption) {
      Caption = qel::NewControl<qel::TFrameCaption>(this->AddChildFrame());
      Caption->TextFilter = qel::CaptionTextFilter;
    }
    return Caption;
  }
  void LayoutCaption() override {
    if (Caption) Caption->SetBoundsRect({kMarkSize + 6, 0, this->Width, this->Height});
  }
  // GetCaption comes first so that Caption exists when it is measured. A caption 40 wide and 12
  // high gives a control of 59 x 15: 13 + 6 + 40, and the mark's 13 + 2 as the least height.
  void SetText(qel::UStringView text) {
    GetCaption()->SetText(text);
    this->SetSize(kMarkSize + 6 + Caption->GetWidth(), std::max(Caption->GetHeightFor(0), kMarkSize + 2));
  }
  void Paint(qel::TDrawSurfaceEx* surface) override {
    qel::TControlStyles* styles = this->GetStyles();
    const char* item = IsRadio() ? "radiobtn" : "checkbox";
    // The first match wins: a disabled mark never shows as hot, and a hot one hides its focus.
    const char16_t* state = !this->IsEnabled() ? u"disabled" : Hot ? u"hot" : this->Active ? u"focused" : u"def";
    qel::TStyleState* s = styles->Store->GetItemState(qel::TByteString(item), state, float(styles->ScaleX));
    // Centres the box: at a height of 21 it spans 4 to 17.
    const int32_t y = (this->Height - kMarkSize) / 2;
    const qel::TRect box{2, y, 2 + kMarkSize, y + kMarkSize};
    if (qel::Ref<qel::TStageView> v = s->GetView(kMarkSize, kMarkSize)) v->Draw(surface, box.Left, box.Top, box);
    if (const char16_t* mark = Mark()) {
      qel::Ref<qel::TImage> icon = styles->Store->GetIcon(mark, kMarkSize, kMarkSize, s->Color, 0);
      if (icon) surface->DrawImageAt(icon.get(), box, box.Left, box.Top);
    }
  }
  // Only a move sets Hot, and only when it was clear, so moving on within the control causes no
  // further repaints.
  void MouseEvent(qel::TMouseData& m) override {
    if (m.Kind == 0 && !Hot) {
      Hot = true;
      this->Invalidate();
    }
    if (m.Kind == 1 && m.Button == 1 && this->IsEnabled()) Press();
    Base::MouseEvent(m);
  }
  void MouseLeave() override {
    Hot = false;
    this->Invalidate();
    Base::MouseLeave();
  }

  qel::TFrameCaption* Caption = nullptr;
  bool Hot = false;

 private:
  bool IsRadio() const { return std::is_base_of_v<qel::TFrameRadioButton, Base>; }
  // Checked and State belong to different bases; if constexpr keeps the branch for the other base
  // from being instantiated.
  const char16_t* Mark() const {
    if constexpr (std::is_base_of_v<qel::TFrameRadioButton, Base>) {
      return this->Checked ? u"CheckOpt" : nullptr;
    } else {
      return this->State == qel::kCheckChecked ? u"Check" : this->State == qel::kCheckGrayed ? u"CheckNet" : nullptr;
    }
  }
  // The check box takes the focus before it toggles; the radio button leaves the whole press to
  // SelectByClick.
  void Press() {
    if constexpr (std::is_base_of_v<qel::TFrameRadioButton, Base>) {
      this->SelectByClick();
    } else {
      qel::TFrameControl::SetFocus(this);
      this->Toggle();
    }
  }
};

class TDemoCheckBox : public TDemoMark<qel::TFrameCheckBox> {
  QEL_CLASS(TDemoCheckBox, qel::TFrameCheckBox)
  using TDemoMark::TDemoMark;
};

class TDemoRadioButton : public TDemoMark<qel::TFrameRadioButton> {
  QEL_CLASS(TDemoRadioButton, qel::TFrameRadioButton)
  using TDemoMark::TDemoMark;
};

}  // namespace qeltest
