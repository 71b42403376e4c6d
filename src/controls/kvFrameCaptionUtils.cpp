/*
 * Turns a caption's mouse and enabled events into font changes that make it look like a link.
 * HandleEvent feeds SetHot, and UpdateFont works out the complete font from BaseFont and the
 * current state and hands it to the caption. GetHyperlinkHelper is the way in, since it reuses a
 * helper already in the caption's tag list.
 */
#include "controls/kvFrameCaptionUtils.h"

#include "app/kvFrameControlStyles.h"

namespace qel {

THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption) {
  if (!caption) return nullptr;
  if (auto* helper = TFrameControl::FindTag<THyperlinkHelper>(caption)) return helper;
  // The caption's tag list keeps the helper alive.
  return MakeRef<THyperlinkHelper>(caption).get();
}

THyperlinkHelper::THyperlinkHelper(TFrameCaption* caption) : Caption(caption) {
  caption->MouseTransparent = false;
  static constexpr int32_t kEvents[] = {kCtrlEvDispose, kCtrlEvMouse, kCtrlEvMouseLeave, kCtrlEvEnabled};
  TFrameControl::GetEvents(caption)->SubscribeMany(kEvents, this);
  // The tag list takes a reference of its own; the caller's goes with its Ref.
  TRefObject::AddRef(this);
  caption->GetTags()->Add(this);
  // Later font changes made directly on the caption are not noticed, and the next UpdateFont
  // overwrites them.
  BaseFont = caption->Font;
  if (TControlStyles* styles = caption->GetStyles()) LinkColor = styles->LinkFont.Colors.TextColor;
  UpdateFont();
}

void THyperlinkHelper::Dispose() {
  if (Caption) Caption->GetTags()->Remove(this);
  Caption = nullptr;
  inherited::Dispose();
}

void THyperlinkHelper::SetInactive(bool value) {
  if (value == Inactive || !Caption) return;
  Inactive = value;
  if (value) {
    if (TransparentWhenInactive) {
      Caption->MouseTransparent = true;
      Caption->UpdateMouse();
    }
  } else {
    Caption->MouseTransparent = false;
    UpdateFont();
  }
}

void THyperlinkHelper::SetTransparentWhenInactive(bool value) {
  if (value == TransparentWhenInactive) return;
  TransparentWhenInactive = value;
  if (value && Inactive) {
    // Cleared so that SetInactive does not return early on an equal value and applies the
    // transparency.
    Inactive = false;
    SetInactive(true);
  }
}

void THyperlinkHelper::SetHot(bool value) {
  if (value == Hot) return;
  Hot = value;
  UpdateFont();
}

void THyperlinkHelper::UpdateFont() {
  if (!Caption) return;
  // Starting from BaseFont each time lets the underline and the link colour vanish once their
  // state ends.
  TFontParams f = BaseFont;
  // Disabled wins over hot and over AlwaysLinkColor.
  if (!Caption->IsEnabled()) {
    if (TControlStyles* styles = Caption->GetStyles())
      f.Colors.TextColor = MakeFColor(uint8_t(styles->Shadow3D >> 16), uint8_t(styles->Shadow3D >> 8),
                                      uint8_t(styles->Shadow3D));
  } else if (Hot || AlwaysLinkColor) {
    f.Colors.TextColor = LinkColor;
    if (Hot) f.Style = kFontUnderline;
  }
  // With parts 0 the parent's font no longer changes the caption.
  Caption->SetFont(f, 0);
}

void THyperlinkHelper::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  if (!Caption || sender != Caption) return;
  switch (param) {
    case kCtrlEvDispose:
      // The pointer is not counted, so it must be dropped here; the other methods test it before
      // use.
      Caption = nullptr;
      break;
    case kCtrlEvEnabled:
      UpdateFont();
      break;
    case kCtrlEvMouse:
      if (auto* mouse = As<TMouseData>(data); mouse && !Inactive) SetHot(Caption->HitTest(mouse->Pos.X, mouse->Pos.Y));
      break;
    case kCtrlEvMouseLeave:
      if (!Inactive) SetHot(false);
      break;
    default:
      break;
  }
}

}  // namespace qel
