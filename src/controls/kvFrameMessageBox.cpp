/*
 * Builds a message box on a form of its own, runs it modally and turns the clicked button into an
 * index. ShowFrameMessageBox and ShowFrameMessageBoxEx fill the box through BuildFrameMessageBox,
 * then hand it to RunFrameMessageBox, which centres it and waits. The methods that add a button, a
 * check box or a line of text end in LayoutBox, which derives the form's size from the contents
 * alone. A click comes back through HandleEvent, which stores Result before closing the form. The
 * box lives on the form behind the services, so those must be held for as long as the box pointer
 * is used.
 */
#include "controls/kvFrameMessageBox.h"

#include <algorithm>
#include <cmath>

#include "app/kvDrawFormServices.h"
#include "app/zuScreen.h"
#include "foundation/zuExceptions.h"

namespace qel {

int32_t MessageBoxTextWidth = 420;

namespace {

int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

// Adds the lowest bit, so 251 becomes 252 and 250 stays.
int32_t EvenUp(int32_t v) { return v + (v & 1); }

}  // namespace

UString TFrameMessageBox::StripAmpersands(UStringView text) {
  UString out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != u'&') out.push_back(c);
  return out;
}

// Scans backwards twice, first over the trailing blanks and then over the word before them. Every
// character up to the space counts as a blank, line feeds included. "one two " gives the word "two
// " and leaves "one "; a text of one word, or of blanks only, goes to word whole and leaves text
// empty.
void TFrameMessageBox::CutLastWord(UString& word, UString& text) {
  size_t i = text.size();
  while (i > 0 && text[i - 1] <= u' ') --i;
  while (i > 0 && text[i - 1] > u' ') --i;
  word = text.substr(i);
  text.resize(i);
}

void TFrameMessageBox::Setup() {
  TControlStyles* styles = GetStyles();
  ClientPanel = CreatePanel(AddChildFrame(), u"");
  if (styles) ClientPanel->SetColor(styles->DlgFone);
  ButtonsPanel = CreatePanel(AddChildFrame(), u"");
  if (styles) ButtonsPanel->SetColor(styles->Fone);
  IconImage = CreateImageControl(ClientPanel->AddChildFrame());
  // LayoutBox sizes the form from the contents and not from the form's present size, so a resize
  // of the owner leads back to the same size.
  TFrameControl::GetEvents(Owner)->Subscribe(kCtrlEvResized, this);
}

void TFrameMessageBox::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFormComponent::HandleEvent(sender, param, data);
  if (sender == Owner && param == kCtrlEvResized) {
    LayoutBox();
  } else if (param == kCtrlEvClick) {
    auto* button = As<TFrameButton>(sender);
    const auto it = std::find(Buttons.begin(), Buttons.end(), button);
    // The cast gives null for a sender that is no button, and a button from elsewhere is not in
    // the list; neither may close the form.
    if (!button || it == Buttons.end()) return;
    // Stored before the close, because RunFrameMessageBox reads it as soon as ShowModal returns a
    // nonzero value.
    Result = int32_t(it - Buttons.begin());
    if (FormServices) FormServices->CloseWithResult(1);
  }
}

// The order of the calls fixes both the places from left to right and the indexes reported as
// results. Without a creation hook there is no button and the answer is null.
TFrameButton* TFrameMessageBox::AddButton(UStringView caption) {
  if (!CreateButtonHook) return nullptr;
  TFrameButton* button = CreateButtonHook(ButtonsPanel->AddChildFrame(), u"");
  button->SetWidthMode(kSizeAtLeastDefault | kSizeFollowsCaption);
  button->GetCaption()->SetText(StripAmpersands(caption));
  TFrameControl::GetEvents(button)->Subscribe(kCtrlEvClick, this);
  Buttons.push_back(button);
  LayoutBox();
  return button;
}

TFrameButton* TFrameMessageBox::GetButton(int32_t index) const {
  return index >= 0 && index < int32_t(Buttons.size()) ? Buttons[size_t(index)] : nullptr;
}

void TFrameMessageBox::AddCheckBox(TFrameCheckBox* checkBox) {
  CheckBoxes.push_back(checkBox);
  LayoutBox();
}

// Finds the longest run of words that fits by setting the caption and measuring it, cutting one
// word off the end each time. What was cut becomes the next line through a recursive call. If "one
// two three" is too wide but "one two " fits, the second call gets "three". Each call keeps at
// least one word, so the recursion ends.
TFrameCaption* TFrameMessageBox::AddTextLine(UStringView text, int32_t maxWidth) {
  UString line = StripAmpersands(text), overflow;
  TFrameCaption* caption = CreateCaption(ClientPanel->AddChildFrame(), u"");
  int32_t w = 0;
  for (;;) {
    caption->SetText(line);
    w = caption->GetWidth();
    if (w <= maxWidth) break;
    UString word;
    UString rest = line;
    CutLastWord(word, rest);
    // A single word wider than the line stays whole and widens the box.
    if (rest.empty()) break;
    line = rest;
    // Words come off from the end, so each goes in front of those cut earlier to keep the reading
    // order.
    overflow = word + overflow;
  }
  caption->SetWidth(w);
  // Added before the recursive call, so that Lines stays in order from top to bottom. Only the
  // call that places the last piece lays out the box.
  Lines.push_back(caption);
  if (overflow.empty()) {
    LayoutBox();
    return caption;
  }
  return AddTextLine(overflow, maxWidth);
}

int32_t TFrameMessageBox::AddText(UStringView text, UStringView separator, int32_t maxWidth) {
  UString rest(text);
  while (!rest.empty()) {
    // An empty separator would be found at 0 and erase nothing, so the loop would never end; the
    // text is taken as one paragraph instead. With "|" as separator, "a||b" gives "a", a blank
    // line and "b".
    const size_t at = separator.empty() ? UString::npos : rest.find(separator);
    if (at == UString::npos) {
      AddTextLine(rest, maxWidth);
      break;
    }
    AddTextLine(UStringView(rest).substr(0, at), maxWidth);
    rest.erase(0, at + separator.size());
  }
  return int32_t(Lines.size());
}

// Works out the whole layout anew on each call. At scale 1, with no icon, a text 300 wide and 40
// high and two buttons of 80 by 24, the buttons need 10 + 8 + 10 + 160 = 188 and the text 16 + 300
// + 16 = 332, so the width is 332. The panel is 40 + 48 = 88 high and the strip 48, which makes
// the form 136 high.
void TFrameMessageBox::LayoutBox() {
  if (!ClientPanel || !ButtonsPanel) return;
  TControlStyles* styles = GetStyles();
  const double scale = styles ? styles->ScaleX : 1.0;
  auto S = [scale](double v) { return Round(v * scale); };
  const int32_t count = int32_t(Buttons.size());
  int32_t minWidth = S(10) + std::max(0, count - 1) * S(8) + S(10);
  for (TFrameButton* b : Buttons) minWidth += b->Width;
  int32_t textHeight = 0, textWidth = 0;
  for (TFrameCaption* line : Lines) {
    textHeight += line->Height;
    textWidth = std::max(textWidth, line->Width);
  }
  int32_t contentHeight, textX;
  if (IconImage && IconImage->Width > 0) {
    // The taller of icon and text sets the height and the other is centred in it: a text 16 high
    // beside an icon of 32 starts 8 lower.
    contentHeight = std::max(IconImage->Height, textHeight);
    IconImage->SetPos(S(24), S(24) + (contentHeight - IconImage->Height) / 2);
    textX = S(24) + IconImage->Width + S(16);
  } else {
    contentHeight = textHeight;
    textX = S(16);
  }
  int32_t y = S(24) + (contentHeight - textHeight) / 2;
  for (TFrameCaption* line : Lines) {
    line->SetPos(textX, y);
    y += line->Height;
  }
  if (!CheckBoxes.empty()) {
    // The gap of 15 above the boxes is not added to the content height, so it comes out of the
    // panel's bottom margin.
    contentHeight += 1;
    for (TFrameCheckBox* box : CheckBoxes) {
      box->SetPos(textX, S(24) + S(15) + contentHeight);
      contentHeight += box->Height;
      textWidth = std::max(textWidth, box->Width);
    }
  }
  const int32_t panelHeight = EvenUp(contentHeight + 2 * S(24));
  const int32_t width = EvenUp(std::max({textX + textWidth + S(16), minWidth, S(250)}));
  ClientPanel->SetSize(width, panelHeight);
  const int32_t stripHeight = Buttons.empty() ? 0 : 2 * Buttons[0]->Height;
  ButtonsPanel->SetSize(width, stripHeight);
  ButtonsPanel->SetPos(0, panelHeight);
  // Places the buttons from the right edge backwards, so the last one added ends at the margin. At
  // width 332, two buttons of 80 go to 242 and then to 154.
  int32_t x = width - S(10);
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    x -= (*it)->Width;
    (*it)->SetPos(x, (stripHeight - (*it)->Height) / 2);
    x -= S(8);
  }
  SetSize(width, panelHeight + stripHeight);
  if (FormServices) FormServices->SetClientSize(width, panelHeight + stripHeight);
}

void GetMessageBoxIcon(TIconImageRef& ref, TDlgIconType kind) {
  // Cleared first, so that each early return leaves an empty reference.
  ref = {};
  Ref<TIconUtils> icons = GetIconUtils();
  if (!icons || kind == 0) return;
  UString location;
  try {
    icons->GetStockIconLocation(location, kind);
  } catch (const EAssertionFailed&) {
    // An unknown kind shows no icon.
    return;
  }
  int32_t dpiX = 96, dpiY = 96;
  GetScreen()->PixelsPerInch(dpiX, dpiY);
  // The icon is 32 at 96 dpi and grows with the horizontal resolution: 144 dpi gives 48.
  const int32_t size = 32 * dpiX / 96;
  GetIconImage(ref, location, size, size);
}

void SetIconImage(TFrameImage* imageControl, const TIconImageRef& ref) {
  if (!imageControl) return;
  if (!ref.Image) {
    imageControl->SetImage(static_cast<TImage*>(nullptr), kImageSizeToImage);
    return;
  }
  imageControl->SetImage(ref.Image, kImageSizeToImage);
  const TPoint size = ref.Image->Params.Size;
  // Scales only when both sizes are known and differ: an image of 48 shown at 32 gets the factor
  // 32 / 48. Otherwise the control keeps the image's own size.
  if (ref.Width > 0 && ref.Height > 0 && size.X > 0 && size.Y > 0 && (ref.Width != size.X || ref.Height != size.Y)) {
    imageControl->SetTransform({0, 0}, {0, 0}, {float(ref.Width) / float(size.X), 0},
                               {0, float(ref.Height) / float(size.Y)});
    imageControl->SetSize(ref.Width, ref.Height);
  }
}

Ref<TFormServices> AllocDialogFormServices() {
  // Dialogs always draw through the plain drawer.
  const uint8_t saved = DrawFormAccelerated;
  // The setting is global, so it is switched off just for the allocation and put back on both ways
  // out; forms made later keep the program's choice.
  DrawFormAccelerated = 0;
  Ref<TFormServices> services;
  try {
    services = AllocFormServices(3, false);
  } catch (...) {
    DrawFormAccelerated = saved;
    throw;
  }
  DrawFormAccelerated = saved;
  return services;
}

TFrameMessageBox* CreateMessageBoxForm(Ref<TFormServices>& services) {
  services = AllocDialogFormServices();
  services->SetName(u"MessageBox");
  auto* box = NewFormComponent<TFrameMessageBox>(services->Control, false, true, true);
  box->LayoutBox();
  return box;
}

int32_t ShowFrameMessageBox(TFormServices* owner, UStringView text, UStringView caption,
                            const std::vector<UString>& buttons, const TIconImageRef& icon, int32_t defaultIndex,
                            int32_t cancelIndex) {
  return ShowFrameMessageBoxEx(owner, text, caption, nullptr, buttons, nullptr, icon, defaultIndex, cancelIndex);
}

TFrameMessageBox* BuildFrameMessageBox(Ref<TFormServices>& services, UStringView text, UStringView caption,
                                       const UString* checkText, const std::vector<UString>& buttons, bool checkState,
                                       const TIconImageRef& icon, int32_t defaultIndex, int32_t cancelIndex) {
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  services->SetCaption(UString(caption));
  // Closing only hides the box, also when it is the program's first form (a start-up error):
  // a main form's close would free the form under its own modal loop.
  services->IsMainForm = false;
  if (checkText && CreateCheckBoxHook) {
    TFrameCheckBox* check = CreateCheckBoxHook(box->ClientPanel->AddChildFrame(), u"");
    check->GetCaption()->SetText(TFrameMessageBox::StripAmpersands(*checkText));
    check->SetChecked(checkState);
    box->AddCheckBox(check);
  }
  SetIconImage(box->IconImage, icon);
  for (int32_t i = 0; i < int32_t(buttons.size()); ++i) {
    TFrameButton* b = box->AddButton(buttons[size_t(i)]);
    if (!b) continue;
    if (i == defaultIndex) {
      b->SetDefault(true);
      TFrameControl::SetFocus(b);
    }
    // A button may be both, as a box whose safe answer is its default has it: Esc answers it too.
    b->SetCancel(i == cancelIndex);
  }
  // Takes effect when the caller passed no buttons; a click on this one reports index 0.
  if (box->Buttons.empty())
    if (TFrameButton* ok = box->AddButton(u"Ok")) ok->SetDefault(defaultIndex == 0);
  // Esc closes a one-button box.
  if (box->Buttons.size() == 1) box->Buttons[0]->SetCancel(true);
  int32_t maxWidth = MessageBoxTextWidth;
  // The value for no wrapping stays unscaled, as a factor above 1 would take it out of the
  // integer's range. Otherwise 420 at scale 1.5 becomes 630.
  if (maxWidth != INT_MAX) {
    TControlStyles* styles = box->GetStyles();
    maxWidth = Round(maxWidth * (styles ? styles->ScaleX : 1.0));
  }
  // Paragraphs end at CR; an LF after it stays at the start of the next one.
  UStringView rest = text;
  for (size_t at; (at = rest.find(u'\r')) != UStringView::npos; rest.remove_prefix(at + 1))
    box->AddTextLine(rest.substr(0, at), maxWidth);
  // Added even when empty, so an empty text still has one line and a text ending in CR ends with a
  // blank one.
  box->AddTextLine(rest, maxWidth);
  return box;
}

int32_t RunFrameMessageBox(Ref<TFormServices> services, TFrameMessageBox* box, TFormServices* owner,
                           int32_t cancelIndex, bool* checkState, const TRect* centreOn) {
  // A hidden owner does not serve for centring, but it is still passed to ShowModal.
  if (owner && owner->IsVisible()) {
    services->CenterInRect(TFormServices::GetBoundsRect(owner));
  } else if (centreOn) {
    services->CenterInRect(*centreOn);
  } else {
    services->CenterOnWorkArea();
  }
  box->Result = -1;
  const bool ok = services->ShowModal(owner) != 0;
  const int32_t result = ok ? box->Result : cancelIndex;
  // Read whichever way the box was closed, so a cancelled box reports its check state too. This
  // has to happen before services is released at the end of the function.
  if (checkState && !box->CheckBoxes.empty()) *checkState = box->CheckBoxes[0]->IsChecked();
  return result;
}

int32_t ShowFrameMessageBoxEx(TFormServices* owner, UStringView text, UStringView caption, const UString* checkText,
                              const std::vector<UString>& buttons, bool* checkState, const TIconImageRef& icon,
                              int32_t defaultIndex, int32_t cancelIndex) {
  Ref<TFormServices> services;
  // Without a checkState pointer the check box starts unchecked.
  TFrameMessageBox* box = BuildFrameMessageBox(services, text, caption, checkText, buttons, checkState && *checkState,
                                               icon, defaultIndex, cancelIndex);
  // Gives up this function's reference, so box must not be used after the call.
  return RunFrameMessageBox(std::move(services), box, owner, cancelIndex, checkState);
}

}  // namespace qel
