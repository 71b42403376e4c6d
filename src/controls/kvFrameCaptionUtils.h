// The hyperlink look of a caption: the caption takes the mouse, and while the pointer is over
// its drawn text the text shows in the link colour, underlined; a disabled caption shows the
// disabled text colour. Only the look changes: clicks reach the caption's owner through the
// caption's own click event. The helper lives in the caption's tag list and dies with it.
// UI thread only.
#pragma once

#include "controls/kvFrameCaption.h"

namespace qel {

class THyperlinkHelper : public TEventHandler {
  QEL_CLASS(THyperlinkHelper, TEventHandler)
  // Attaches itself to the caption's tag list, which holds its one reference.
  explicit THyperlinkHelper(TFrameCaption* caption);

  void SetInactive(bool value);
  void SetTransparentWhenInactive(bool value);
  void SetHot(bool value);
  void UpdateFont();
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameCaption* Caption;  // not counted; nil once the caption is disposed
  bool AlwaysLinkColor = false;
  bool Inactive = false;
  bool TransparentWhenInactive = false;
  bool Hot = false;
  // The caption's font when the helper was attached.
  TFontParams BaseFont{};
  TFColor LinkColor{};

 protected:
  void Dispose() override;
};

// Nil for a nil caption; else the caption's helper, made on first use.
THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption);

}  // namespace qel
