/*
 * Keeps one text and its child controls laid out in a row, and answers painting and hit tests from
 * that layout. New text and fonts pass through Rebuild, which drops the measured text elements,
 * and then UpdateLayout, which chooses TextMode, sets TextX, TextY and Baseline and positions the
 * children. Paint, HitTest and GetPaintBounds read those fields without recomputing them, so a
 * change that affects the row has to end in UpdateLayout. InitBidiClassTable has to run before
 * texts are set, because SetText takes the reading direction from its table.
 */
#include "controls/kvFrameCaption.h"

#include <algorithm>

#include "app/kvDrawers.h"
#include "foundation/zuExceptions.h"
#include "text/kvTextElement.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvFrameCaption";

struct BidiRange {
  char16_t First, Last;
  uint8_t Class;
};

// Enough to find the first strong character of ordinary Latin, Cyrillic, Hebrew and Arabic text.
constexpr BidiRange kBidiRanges[] = {
    {0x0041, 0x005A, kBidiL},   {0x0061, 0x007A, kBidiL},   {0x00C0, 0x00F6, kBidiL},   {0x00F9, 0x02A8, kBidiL},
    {0x0401, 0x044F, kBidiL},   {0x0451, 0x045C, kBidiL},   {0x0021, 0x0021, kBidiON},  {0x002C, 0x002C, kBidiCS},
    {0x002E, 0x002F, kBidiCS},  {0x0030, 0x0039, kBidiEN},  {0x0020, 0x0020, kBidiWS},  {0x0300, 0x037F, kBidiNSM},
    {0x0591, 0x05F4, kBidiR},   {0x0621, 0x064A, kBidiAL},  {0x064B, 0x0652, kBidiNSM}, {0x0660, 0x0669, kBidiAN},
    {0x066E, 0x06D3, kBidiAL},  {0x06F0, 0x06F9, kBidiAN},  {0x202A, 0x202A, kBidiLRE}, {0x202B, 0x202B, kBidiRLE},
    {0x202C, 0x202C, kBidiPDF}, {0x202D, 0x202D, kBidiLRO}, {0x202E, 0x202E, kBidiRLO}, {0x202F, 0x202F, kBidiCS},
};

// The caption's fitting steps back one code unit at a time.
int32_t FitStep(TTextElement*, int32_t count, int32_t) { return count - 1; }

int32_t WidthOf(TTextElement* e) { return e ? e->GetWidth() : 0; }

}  // namespace

// Zero until InitBidiClassTable runs, which reads as kBidiON throughout, so up to then every text
// counts as left to right.
uint8_t BidiClassTable[65536];

void InitBidiClassTable() {
  std::fill(std::begin(BidiClassTable), std::end(BidiClassTable), kBidiON);
  for (const BidiRange& r : kBidiRanges)
    for (uint32_t c = r.First; c <= r.Last; ++c) BidiClassTable[c] = r.Class;
}

int32_t FirstStrongIsRightToLeft(UStringView text, int32_t start, int32_t count) {
  // The sums are 64-bit so that a large start plus a large count cannot overflow before the end is
  // cut to the text's size. Start 3 with count 2 looks at indexes 2 and 3; a negative count looks
  // at nothing.
  const int64_t from = std::max<int64_t>(start, 1) - 1;
  const int64_t to = std::min<int64_t>(from + std::max(count, 0), int64_t(text.size()));
  for (int64_t i = from; i < to; ++i) {
    switch (BidiClassTable[text[size_t(i)]]) {
      case kBidiL:
        return 0;
      case kBidiR:
      case kBidiAL:
        return 1;
      // Digits, spaces, punctuation and the embedding and override marks settle nothing, so the
      // scan goes on to the next code unit.
      default:
        break;
    }
  }
  return 0;
}

TFrameCaption* CreateCaption(Ref<TDrawFrame> frame, UStringView name) {
  auto* caption = NewControl<TFrameCaption>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(caption, name);
  return caption;
}

TFrameCaption::TFrameCaption(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {
  // The parent's font: the caption's own override would answer the font not yet set.
  TFrameControl::GetFontParams(Font);
}

void TFrameCaption::Dispose() {
  // Set first: child and resize notifications that arrive during the teardown then return before
  // they start a layout.
  Disposing = true;
  TextElement.reset();
  TruncatedElement.reset();
  EllipsisElement.reset();
  inherited::Dispose();
}

void TFrameCaption::SetText(UStringView text) {
  UString filtered = TextFilter ? TextFilter(text) : UString(text);
  // The filtered text is compared, so different inputs that the filter maps to the same result
  // cause no rebuild.
  if (filtered == Text) return;
  Text = std::move(filtered);
  // Settled before Rebuild, because the layout reads RightToLeft for automatic alignment and for
  // the side of the children.
  RightToLeft = IsRightToLeftDirection(FirstStrongIsRightToLeft(Text, 1, int32_t(Text.size())));
  Rebuild(true, false);
}

void TFrameCaption::SetFont(const TFontParams& font, uint8_t parts) {
  ParentFontParts = parts;
  const TFontParams previous = Font;
  Font = font;
  // Parts that follow the parent are taken back from the previous font, so the caller's values for
  // them are ignored.
  CopyFontParams(Font, previous, parts);
  if (!SameFont(previous, Font) || !SameFontParamsColors(previous, Font)) Rebuild(true, true);
  PropagateParentFont();
}

void TFrameCaption::SetAlignment(uint8_t value) {
  if (value == Alignment) return;
  Alignment = value;
  UpdateLayout();
}

void TFrameCaption::CopyParentFont() {
  TFontParams parent{};
  TFrameControl::GetFontParams(parent);
  CopyFontParams(Font, parent, ParentFontParts);
  // Changed is not raised for a font taken over from the parent.
  Rebuild(false, true);
}

void TFrameCaption::StyleChanged() {
  if (ParentFontParts != 0) CopyParentFont();
}

void TFrameCaption::ParentFontChanged(bool& descend) {
  descend = ParentFontParts != 0;
  if (descend) CopyParentFont();
}

int32_t TFrameCaption::GetWidth() {
  int32_t w = 0;
  for (int32_t i = 0; i < ChildCount; ++i)
    if (TFrameControl* c = Child(i); c->IsVisible()) w += c->Width;
  return w + WidthOf(TextElement.get());
}

// A single line needs the same height at every width, so the argument is ignored. The font's
// height counts even for an empty text.
int32_t TFrameCaption::GetHeightFor(int32_t) {
  if (!Frame()) return 0;
  TFontMetrics m{};
  Frame()->GetFontMetrics(m, Font);
  return std::max(MeasureChildren().Height, m.Height);
}

void TFrameCaption::Resized() {
  // Comes before the inherited handling, so that Baseline and the child positions are already
  // current when that runs.
  UpdateLayout();
  if (Frame()) Frame()->SetClipRect({0, 0, Width, Height});
  TFrameControl::Resized();
}

void TFrameCaption::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  if (Disposing) return;
  GetEvents(child)->Subscribe(kCtrlEvResized, this);
  UpdateLayout();
  Changed(nullptr);
}

void TFrameCaption::ChildRemoved(TFrameControl* child) {
  TFrameControl::ChildRemoved(child);
  if (Disposing) return;
  GetEvents(child)->Unsubscribe(kCtrlEvResized, this);
  UpdateLayout();
  Changed(nullptr);
}

void TFrameCaption::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameControl::HandleEvent(sender, param, data);
  if (Disposing || param != kCtrlEvResized) return;
  if (auto* c = As<TFrameControl>(sender); c && c->Parent == this) {
    UpdateLayout();
    Changed(nullptr);
  }
}

void TFrameCaption::MouseEvent(TMouseData& mouse) {
  if (mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

void TFrameCaption::Rebuild(bool notify, bool fontChanged) {
  Invalidate();
  TextElement.reset();
  TruncatedElement.reset();
  // The ellipsis depends on the font alone and survives a change of text; the truncated piece
  // depends on both.
  if (fontChanged) EllipsisElement.reset();
  if (Frame() && !Text.empty()) TextElement = Frame()->CreateTextElement(Text, 1, int32_t(Text.size()), Font, 0);
  UpdateLayout();
  if (fontChanged) PropagateParentFont();
  if (notify) Changed(nullptr);
}

// Children with a baseline are lined up on it, so their common height can exceed the tallest of
// them. Heights 16 and 18 with baselines 12 and 10 give ascent 12 and descent 8, hence 20. A
// negative Baseline means the child has none and counts by its height.
TFrameCaption::TChildMeasure TFrameCaption::MeasureChildren() {
  TChildMeasure m;
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* c = Child(i);
    if (!c->IsVisible()) continue;
    m.Width += c->Width;
    if (c->Baseline < 0) {
      m.Height = std::max(m.Height, c->Height);
    } else {
      m.MaxAscent = std::max(m.MaxAscent, c->Baseline);
      m.MaxDescent = std::max(m.MaxDescent, c->Height - c->Baseline);
    }
  }
  // MaxAscent starts at -1, so this holds only if some visible child had a baseline.
  if (m.MaxAscent >= 0) m.Height = std::max(m.Height, m.MaxAscent + m.MaxDescent);
  return m;
}

// Between 10 and 100, a width of 40 starts at 35 when centred, at 10 when left and at 60 when
// right.
int32_t TFrameCaption::AlignOffset(int32_t left, int32_t right, int32_t width) {
  uint8_t a = Alignment;
  if (a == 0) a = RightToLeft ? 3 : 2;
  switch (a) {
    case 1:
      return left + (right - left - width) / 2;
    case 2:
      return left;
    case 3:
      return right - width;
    default:
      AssertFailed("", kUnitName, 164);
  }
}

void TFrameCaption::UpdateLayout() {
  if (!Frame()) return;
  Invalidate();
  const TChildMeasure m = MeasureChildren();
  const int32_t block = m.Width + (m.Width > 0 ? ChildGap : 0);
  TFontMetrics metrics{};
  // Without a text the font supplies the metrics, so an empty caption still has a baseline.
  if (TextElement) {
    TextElement->GetFontMetrics(metrics);
  } else {
    Frame()->GetFontMetrics(metrics, Font);
  }
  const int32_t childTop = (Height - m.Height) / 2;
  TextY = (Height - metrics.Height) / 2;
  Baseline = TextY + metrics.Ascent;

  const int32_t available = Width - block;
  int32_t textWidth = 0;
  if (!TextElement || available < 1) {
    TextMode = 0;
  } else if (!EllipsisEnabled || TextElement->GetWidth() <= available) {
    TextMode = 1;
    textWidth = TextElement->GetWidth();
    TruncatedElement.reset();
  } else {
    TextMode = 2;
    if (!EllipsisElement) EllipsisElement = Frame()->CreateTextElement(u"\u2026", 1, 1, Font, 0);
    const int32_t ellipsis = WidthOf(EllipsisElement.get());
    if (ellipsis < available) {
      // With Width 100, a child block of 20 and an ellipsis of 10, the text has to fit into 70.
      const int32_t n = TextElement->FitCount(1, available - ellipsis, FitStep);
      // An equal count means equal text, since Rebuild drops this element whenever TextElement is
      // replaced; the copy is then kept.
      if (!TruncatedElement || TruncatedElement->Count != n) {
        TruncatedElement.reset();
        if (n > 0) TruncatedElement = TextElement->CopyRange(1, n);
      }
      textWidth = ellipsis + WidthOf(TruncatedElement.get());
    } else {
      TruncatedElement.reset();
      // Not even the ellipsis fits. Paint still draws it, clipped to the caption.
      textWidth = available;
    }
  }

  int32_t childX = 0;
  if (ChildPlacement == 1) {
    TextX = AlignOffset(block, Width, textWidth);
  } else if (ChildPlacement == 2) {
    TextX = AlignOffset(0, Width - block, textWidth);
    childX = Width - m.Width;
  } else {
    const int32_t start = AlignOffset(0, Width, block + textWidth);
    // True puts the text on the left: for placement 0 in right-to-left text, and for the
    // reading-end placements in left-to-right text. With children 16 wide, a gap of 4, a text of
    // 30 and start 0, the text begins at 0 and the children at 34; otherwise the children begin at
    // 0 and the text at 20.
    if ((ChildPlacement == 0) == RightToLeft) {
      TextX = start;
      childX = start + textWidth + ChildGap;
    } else {
      childX = start;
      TextX = start + block;
    }
  }
  PlaceChildren(childX, childTop, m.Height);
  // Called a second time because the text may have moved since the call at the top.
  Invalidate();
}

// Needs the Baseline that UpdateLayout has just set. With Baseline 20, a child whose own baseline
// is 12 goes to y 8. Hidden children take no room, as in MeasureChildren.
void TFrameCaption::PlaceChildren(int32_t x, int32_t childTop, int32_t childrenHeight) {
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* c = Child(i);
    if (!c->IsVisible()) continue;
    // A child with a baseline sits on the text's baseline at every height of the caption.
    const int32_t y = c->Baseline < 0 ? childTop + (childrenHeight - c->Height) / 2 : Baseline - c->Baseline;
    c->SetPos(x, y);
    x += c->Width;
  }
}

// Only the drawn text counts as hit; the space around it does not. The right and bottom edges are
// exclusive.
bool TFrameCaption::HitTest(int32_t x, int32_t y) {
  if (MouseTransparent) return false;
  auto inside = [&](TTextElement* e, int32_t at) {
    if (!e) return false;
    TRect r{};
    e->GetLayoutRect(r, {at, TextY});
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
  };
  if (TextMode == 1) return inside(TextElement.get(), TextX);
  if (TextMode != 2) return false;
  // Left-to-right order on screen: in right-to-left text the ellipsis stands at the left end.
  // Paint uses the same order, and the two must agree.
  TTextElement* first = RightToLeft ? EllipsisElement.get() : TruncatedElement.get();
  TTextElement* second = RightToLeft ? TruncatedElement.get() : EllipsisElement.get();
  return inside(first, TextX) || inside(second, TextX + WidthOf(first));
}

void TFrameCaption::GetPaintBounds(TRect& rect) {
  switch (TextMode) {
    case 0:
      rect = kZeroRect;
      break;
    case 1:
      TextElement->GetInkRect(rect, {TextX, TextY});
      break;
    case 2:
      // The whole caption, which is also the clip that Paint uses for both pieces.
      rect = {0, 0, Width, Height};
      break;
    default:
      AssertFailed("", kUnitName, 296);
  }
}

void TFrameCaption::Paint(TDrawSurfaceEx* surface) {
  switch (TextMode) {
    case 0:
      return;
    case 1: {
      TRect ink{};
      TextElement->GetInkRect(ink, {TextX, TextY});
      surface->DrawTextElement(TextElement.get(), {TextX, TextY}, ink);
      return;
    }
    case 2: {
      const TRect clip{0, 0, Width, Height};
      TTextElement* pieces[2] = {TruncatedElement.get(), EllipsisElement.get()};
      if (RightToLeft) std::swap(pieces[0], pieces[1]);
      int32_t x = TextX;
      for (TTextElement* e : pieces) {
        if (!e) continue;
        surface->DrawTextElement(e, {x, TextY}, clip);
        x += e->GetWidth();
      }
      return;
    }
    default:
      AssertFailed("", kUnitName, 330);
  }
}

}  // namespace qel
