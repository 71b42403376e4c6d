/*
 * Turns the text of a slide object into a picture and draws it, whole or letter by letter. Reading
 * and the setters store lines, font and colours and mark what has changed; the next layout outside
 * the measuring pass acts on the marks. LoadPicture then has ProduceTextImage expand the macros,
 * measure the text, choose a raster size and pack it all into a key, and the file accessor returns
 * a picture for that key. ApplyTextImage reads the key back and sets the rectangle, offsets and
 * letter animation that drawing, shadows and hit testing rely on. A rasterised text instead loads
 * a stored picture by name and leaves most of the work to the inherited class.
 */
#include "slides/kvQelText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/kvByteString.h"
#include "foundation/kvIni.h"
#include "foundation/kvRectUtils.h"
#include "foundation/zuExceptions.h"
#include "slides/kvQelObjectProps.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelValues.h"
#include "text/kvTextParams.h"
#include "text/kvTextProducer.h"

namespace qel {

// Raw text that cannot be unescaped is used as it stands. A button caption keeps its first line
// only. An empty list, or one of nothing but empty lines, gets a line with one space, so the
// result has at least one line that is not empty.
void ReadTextLines(UStringView raw, bool buttonCaption, TStringList* lines) {
  lines->Clear();
  UString text;
  if (!UnescapeIniValue(text, TByteString::FromUnicode(raw))) text = UString(raw);
  SplitTextLines(text, lines);
  while (buttonCaption && lines->GetCount() > 1) lines->Delete(lines->GetCount() - 1);
  for (int32_t i = 0; i < lines->GetCount(); ++i)
    if (!lines->GetString(i).empty()) return;
  lines->Add(u" ");
}

// Gives the picture pixels per unit of unscaled text. A largest scale of 50 percent on 1080 pixels
// with a text 27 high gives 50 * 1080 / 100 / 27 = 20, a picture 540 pixels high. A zero or
// non-finite result becomes 1, and the factor is halved until both sides and the area fit the
// limits.
float TextRasterFactor(double largestScale, double pixelHeight, double width, double height) {
  double f = height > 0 ? largestScale * pixelHeight / 100 / height : 0;
  if (!(f > 0) || !std::isfinite(f)) f = 1;
  while (f * height > kMaxTextPictureSide || f * width > kMaxTextPictureSide ||
         f * f * width * height > kMaxTextPicturePixels)
    f *= 0.5;
  return static_cast<float>(f);
}

namespace {
// Index of the scale rows in GroupFirst and GroupEnd of the key frame tables; the end row is
// exclusive.
constexpr int32_t kScaleGroup = 2;
}  // namespace

// Negative scales count by their size. Without a key frame that holds the scale group the result
// is 0, which TextRasterFactor turns into a factor of 1.
float LargestKeyFrameScale(const TQelObjectProps& props) {
  const TKeyFrameTables& tables = KeyFrameTables();
  float largest = 0;
  for (const auto& key : props.KeyFrames) {
    if (!key->HasGroup(kScaleGroup)) continue;
    for (int32_t row = tables.GroupFirst[kScaleGroup]; row < tables.GroupEnd[kScaleGroup]; ++row)
      largest = std::max(largest, std::fabs(key->Value(row)));
  }
  return largest;
}

// Changes the stored key frames only. The caller must follow with KeyFramesChanged and Evaluate,
// as ApplyTextImage does, for the current values to take up the new scale.
void ScaleKeyFrameScales(TQelObjectProps& props, double k) {
  const TKeyFrameTables& tables = KeyFrameTables();
  for (const auto& key : props.KeyFrames) {
    if (!key->HasGroup(kScaleGroup)) continue;
    for (int32_t row = tables.GroupFirst[kScaleGroup]; row < tables.GroupEnd[kScaleGroup]; ++row)
      key->SetValue(row, key->Value(row) * k);
  }
}

// True when the picture itself must be made again. With three white colours, a red hover colour
// ends uniformity and returns true, as the picture turns from coloured to white; a blue click
// colour after that returns false, since the white picture is only tinted differently.
bool TTextColors::Set(int32_t i, uint32_t color) {
  if (Colors[i] == color) return false;
  const bool wasUniform = Uniform();
  Colors[i] = color;
  return wasUniform || Uniform();
}

// ---- the text object ----------------------------------------------------------------------------

namespace {
constexpr const char* kUnitName = "kvQelText";

TQelObject* MakeText(TQelObject* parent, TQelObjectProps& props) { return TQelObject::Create<TQelText>(parent, props); }

// Packs red, green and blue with the top byte zero: {255, 128, 0} becomes 0xFF8000.
// ApplyTextParams adds the opaque alpha.
uint32_t ColorBits(const TFColor& c) { return uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B; }

// The sign follows the value: -2.25 gives -0.25, not 0.75.
float Frac(double v) { return float(v - std::trunc(v)); }
}  // namespace

void TQelText::Dispose() {
  // The button's link is cleared first, while Parent can still be read, and only if it still names
  // this object; otherwise the button would keep pointing at a disposed caption.
  if (TQelButton* button = As<TQelButton>(Parent); button && button->Caption == this) button->Caption = nullptr;
  Transformer.reset();
  Lines.reset();
  ExpandedLines.reset();
  MacroParser.reset();
  MacroValues.reset();
  TextElement.Clear();
  inherited::Dispose();
}

// The class must be TQelButton exactly, so an object of a derived class does not count, and the
// text must be its first child. The answer is worked out on each call and changes if the children
// are reordered.
bool TQelText::IsButtonCaption() {
  return Parent && &Parent->GetClassInfo() == &TQelButton::StaticClassInfo() && Parent->GetChild(0) == this;
}

void TQelText::InitDefaults() {
  inherited::InitDefaults();
  MacroParser = MakeRef<TMTParser>();
  // The callback captures this object by plain pointer, so the parser must not be used after the
  // text is gone; Dispose lets go of it.
  MacroParser->OnResolve = [this](UStringView name, int32_t n, UString& value) { ResolveMacro(name, n, value); };
  MacroValues = MakeRef<TTextMacroValues>();
  MeasuredSize = {0, 0};
  Lines = MakeRef<TStringList>();
  ExpandedLines = MakeRef<TStringList>();
  Lines->Add(u"Text");
  ButtonState = tbs_Normal;
  Antialiased = 0;
  FontName = u"Arial";
  FontStyle = 0;
  Alignment = 1;
  LineSpacing = 0;
  const TFColor white{255, 255, 255};
  // The entries are in the order of ButtonState, which ApplyTextParams uses as the index.
  for (int i = 0; i < 3; i++) Colors[i] = DrawColors[i] = white;
  if (IsButtonCaption()) {
    // The button gives its caption the theme's colour, now and whenever it applies its theme.
    auto* button = static_cast<TQelButton*>(Parent);
    button->Caption = this;
    // A button without a producer is not asked for its theme colour; the caption then stays white
    // for now.
    if (button->Producer) SetCaptionColors(button->ThemeTextColor());
    TranspForClick = 1;
    ShadowEnabled = 0;
  } else {
    ShadowEnabled = 1;
  }
  IsComment = 0;
}

// ---- reading ------------------------------------------------------------------------------------

void TQelText::Load(bool reuse) {
  const UString raw = Props->ReadString(u"Text", u"");
  // RawText is the text the last picture was asked for with. If the node's text differs, both
  // pictures go, so that the old words are not drawn; if it is the same, the picture stays up
  // until its successor is ready.
  if (raw != RawText) {
    Image.reset();
    OldImage.reset();
  }
  // A zero size makes the next ProduceTextImage use a ratio of 1, so the key frames of a freshly
  // loaded text are not rescaled.
  MeasuredSize = {0, 0};
  ReadTextLines(raw, IsButtonCaption(), Lines.get());
  TextDirty = 1;
  Changed = 1;
  inherited::Load(reuse);
}

void TQelText::ReadParams() {
  TQelObjectProps& p = *Props;
  TFColor text, hover, click;
  // A caption keeps its button's colour unless its node names one.
  ReadIniFColor(text, p.FindKey(u"TextColor"), IsButtonCaption() ? Colors[0] : TFColor{255, 255, 255});
  // Hover and click fall back to the text colour just read, so a node that names only TextColor
  // ends up with uniform colours.
  ReadIniFColor(hover, p.FindKey(u"TextColorHover"), text);
  ReadIniFColor(click, p.FindKey(u"TextColorClick"), text);
  SetTextColor(text);
  SetHoverColor(hover);
  SetClickColor(click);
  SetFontName(p.ReadString(u"FontName", u"Arial"));
  SetFontStyle(ReadIniFontStyle(p.FindKey(u"FontStyle")));
  SetAlignment(uint8_t(TIniItem::GetEnum(p.FindKey(u"TextAlign"), {u"Left", u"Center", u"Right"}, true, 1)));
  SetLineSpacing(TIniItem::GetInt(p.FindKey(u"LineSpacing"), 0));
  SetRasterize(TIniItem::GetBool(p.FindKey(u"Rasterize"), false));
  RasterizedGUID = p.ReadString(u"RasterizedGUID", u"");
  IsComment = TIniItem::GetBool(p.FindKey(u"IsComment"), false);

  // SetColor leaves early for a colour that did not change, such as white read over the white
  // default, so the draw colours are converted here in any case.
  ConvertColors();
  inherited::ReadParams();
  // Comes after the inherited reading, so that it has the last word on antialiasing.
  SetAntialiased(false);
  // A caption lets the pointer through to its button and casts no shadow of its own unless its
  // node says otherwise: the common keys' defaults must not undo that.
  if (IsButtonCaption()) {
    if (!p.FindKey(u"TranspForClick")) TranspForClick = 1;
    if (!p.FindKey(u"ShadowEnable")) SetShadowEnable(false);
  }
}

void TQelText::UpdateTime(double time, bool recurse) {
  // GlyphProgress and ApplyTextImage work from this time, so it is stored before the inherited
  // update runs.
  LastTime = time;
  inherited::UpdateTime(time, recurse);
}

// ---- setters ------------------------------------------------------------------------------------

bool TQelText::ColorsUniform() const { return Colors[0] == Colors[1] && Colors[1] == Colors[2]; }

// Colors keeps the values as they were set, and the uniformity test and the picture's key go by
// them; DrawColors holds the slide's conversion.
void TQelText::ConvertColors() {
  // Equal colours convert once, so that a hover colour left as the text colour stays equal to it.
  TQelSlide* slide = GetSlide();
  slide->ConvertColor(DrawColors[0], Colors[0]);
  for (int i = 1; i < 3; i++) {
    if (Colors[i] == Colors[0])
      DrawColors[i] = DrawColors[0];
    else
      slide->ConvertColor(DrawColors[i], Colors[i]);
  }
}

// The helper gets a copy of the old colours before the new one is stored, because it has to
// compare uniformity before and after the change.
void TQelText::SetColor(int32_t i, const TFColor& value) {
  TTextColors c;
  for (int k = 0; k < 3; k++) c.Colors[k] = ColorBits(Colors[k]);
  const bool unchanged = Colors[i] == value;
  const bool picture = c.Set(i, ColorBits(value));
  Colors[i] = value;
  if (unchanged) return;
  ConvertColors();
  // Non-uniform colours tint a white picture when drawn; only the draw state changes.
  if (picture) {
    TextDirty = 1;
    Changed = 1;
  } else {
    ContentChanged = 1;
  }
}

// No TextDirty is needed here: LoadPicture compares the font name, style, alignment and line
// spacing with those of TextParams and finds the change itself.
void TQelText::SetFontName(const UString& value) {
  if (FontName == value) return;
  FontName = value;
  Changed = 1;
}

void TQelText::SetFontStyle(uint8_t value) {
  if (FontStyle == value) return;
  FontStyle = value;
  Changed = 1;
}

void TQelText::SetAlignment(uint8_t value) {
  if (Alignment == value) return;
  Alignment = value;
  Changed = 1;
}

void TQelText::SetLineSpacing(int32_t value) {
  if (LineSpacing == value) return;
  LineSpacing = value;
  Changed = 1;
  // Emptying Image forces a reload. A rasterised text needs this, since LoadPicture returns at
  // once while it has a picture, and its TextHeight depends on the spacing.
  if (Image) OldImage = std::move(Image);
}

void TQelText::SetRasterize(bool value) {
  if (Rasterize == uint8_t(value)) return;
  Rasterize = value;
  Changed = 1;
  // A picture made for one mode does not serve the other, so Image is emptied and the next
  // LoadPicture fills it in the new mode.
  if (Image) OldImage = std::move(Image);
}

// A redraw is enough: with equal colours the picture is the same in each state, and with differing
// ones it is white and gets its colour when drawn.
void TQelText::SetButtonState(uint8_t value) {
  if (ButtonState == value) return;
  ButtonState = value;
  ContentChanged = 1;
}

// For changes that the comparison in LoadPicture cannot see, such as a macro that now gives
// another value.
void TQelText::InvalidateText() {
  TextDirty = 1;
  Changed = 1;
}

// ---- macros -------------------------------------------------------------------------------------

void TQelText::ApplyTextParams() {
  // Starting from the defaults wipes the scale, ratio and offsets of the last picture. Whoever
  // needs them must set them after this call, as ProduceTextImage does.
  TextParams = DefaultTextParams;
  TextParams.FontName = FontName;
  TextParams.Style = FontStyle;
  TextParams.Alignment = Alignment;
  TextParams.LineSpacing = LineSpacing;
  // A state above 2 uses the text colour. Colours that differ give white, so that tinting yields
  // the exact colour of the state.
  const TFColor c = ColorsUniform() ? Colors[ButtonState > 2 ? 0 : ButtonState] : TFColor{255, 255, 255};
  TextParams.Color = 0xFF000000u | ColorBits(c);
  ExpandTextMacros();
}

// Lines keeps the macros unexpanded, so the text can be expanded again later. Each line is
// expanded by itself.
void TQelText::ExpandTextMacros() {
  ExpandedLines->Clear();
  for (int32_t i = 0; i < Lines->GetCount(); ++i) ExpandedLines->Add(MacroParser->Expand(Lines->GetString(i)));
}

void TQelText::ResolveMacro(UStringView name, int32_t n, UString& value) {
  TQelSlide* slide = GetSlide();
  TQelSlideHost* host = GetHost();
  TMacroSlideInfo info;
  // Slide numbers shown to the reader start at 1, so index 0 gives 1. Without a host the slide
  // count is 0 and there are no files.
  info.SlideNumber = slide->SlideIndex + 1;
  info.SlideCount = host ? host->SlideCount : 0;
  info.Root = slide;
  info.Files = host ? host->Accessor() : nullptr;
  MacroValues->ResolveMacro(name, n, value, info);
}

// ---- the picture --------------------------------------------------------------------------------

TFloatPoint TQelText::CaptionSize() { return Image && MeasuredSize.X > 0 ? MeasuredSize : MeasureText(); }

// The colours may differ between the calls, but after the third they are equal again, so the
// picture carries the colour itself.
void TQelText::SetCaptionColors(const TFColor& color) {
  SetTextColor(color);
  SetHoverColor(color);
  SetClickColor(color);
}

// Measures at scale 1, so the size does not depend on the raster factor in use. As side effects it
// refreshes TextParams and ExpandedLines and leaves TextElement loaded, and ProduceTextImage
// builds on all three. The element is loaded again only when its key changes. A text without
// height fails the assertion.
TFloatPoint TQelText::MeasureText() {
  ApplyTextParams();
  TTextParams unit = TextParams;
  unit.Scale = 1;
  unit.ScaleRatio = 1;
  const UString key = MakeTextImageKey(ExpandedLines.get(), unit, false);
  if (!TextElement.SameKey(key)) {
    TQelSlideHost* host = GetHost();
    TextElement.Load(key, host ? host->Accessor() : nullptr);
  }
  TFloatRect r;
  TextImageMeasure(TextElement, r, 0);
  const TFloatPoint size{r.Right - r.Left, r.Bottom - r.Top};
  QEL_ASSERT(size.Y > 0, "");
  return size;
}

TFloatPoint TQelText::TextOffset() {
  // A rectangle not yet measured is measured here at RasterFactor, so the factor must be set
  // before this call.
  if (TextRect.Right - TextRect.Left <= 0 || TextRect.Bottom - TextRect.Top <= 0) {
    TextImageMeasure(TextElement, TextRect, RasterFactor);
    UpdateTextTransform();
  }
  const double w = std::nearbyint(TextRect.Right - TextRect.Left), h = std::nearbyint(TextRect.Bottom - TextRect.Top);
  const TFloatPoint c = Center();
  // Centre runs from -100 to 100 across the text, and 0 is its middle. With a width of 101, centre
  // 0 and Left 0, qx is -50.5; an origin at 200 then gives 250.5, and the offset is 0.5. Drawing
  // the letters with that fraction built in keeps the picture's pixels in line with the screen's.
  const double qx = -w * (c.X * 0.005 + 0.5) + TextRect.Left, qy = -h * (c.Y * 0.005 + 0.5) + TextRect.Top;
  return {Frac(Transform.Origin.X - qx), Frac(Transform.Origin.Y - qy)};
}

void TQelText::LoadPicture() {
  TQelSlideHost* host = GetHost();
  if (!host || !host->Accessor()) return;
  if (Rasterize) {
    if (Image) return;
    Ref<TImage> picture = TFileAccessor::GetImage(host->Accessor(), ImageName);
    if (!picture) return;
    const TPoint size = picture->Params.Size;
    // The picture gives the size only if none is set yet.
    if (Size.X == 0 && Size.Y == 0) SetSize(float(size.X), float(size.Y));
    ImagePixelSize = size;
    Image = std::move(picture);
    OldImage.reset();
    ImageChanged = 1;
    const double n = Lines->GetCount();
    // Finds the height of one line from the whole: n lines and n - 1 gaps, each LineSpacing / 200
    // of a line. Three lines at spacing 20 make 3 + 2 * 20 / 200 = 3.2 lines, so a height of 320
    // gives 100.
    TextHeight = float(size.Y / (n + (n - 1) * LineSpacing / 200));
    UpdateImageLayout();
    return;
  }
  // TextParams still holds the settings of the last picture at this point. Changes of text or
  // colour are not compared; they arrive through TextDirty.
  const bool unchanged = TextParams.Style == FontStyle && TextParams.Alignment == Alignment &&
                         TextParams.LineSpacing == LineSpacing && TextParams.FontName == FontName && !TextDirty;
  if (Image && unchanged) return;
  ProduceTextImage();
  TextDirty = 0;
}

void TQelText::ProduceTextImage() {
  TQelSlide* slide = GetSlide();
  // The required pixel sizes read below come from the slide's measuring pass, so it is run now if
  // it has not been. UpdateGuard keeps that pass from starting itself again.
  if (!slide->UpdateGuard && !slide->Measured) slide->MeasurePixelSizes(true);
  const bool caption = IsButtonCaption();
  const TFloatPoint previous = MeasuredSize;
  const TFloatPoint size = MeasureText();
  // Scale is a percentage of the parent's height, so a text that grows taller would have its
  // letters shrink. A height going from 100 to 200 gives a ratio of 2, by which ApplyTextImage
  // multiplies the scale key frames. Captions are left out.
  const double ratio = previous.Y > 0 && !caption ? size.Y / previous.Y : 1;
  MeasuredSize = size;

  // The raster size follows the largest scale the key frames reach, on the screen's pixels.
  TQelObject* scaled = caption ? Parent : this;
  const double s = LargestKeyFrameScale(*scaled->Props);
  double pixelHeight = 0;
  if (caption) {
    TQelObject* outer = Parent->Parent;
    // A caption is sized by its button: a ScaleY of 40 on a button whose parent needs 1080 pixels
    // gives 432.
    pixelHeight = ScaleY() * (outer ? outer->RequiredPixelSize.Y : 0) / 100;
  } else {
    pixelHeight = Parent ? Parent->RequiredPixelSize.Y : 0;
  }
  RasterFactor = TextRasterFactor(s, pixelHeight, size.X, size.Y);

  // Must follow MeasureText, which resets TextParams. RasterFactor must be known by now as well,
  // since TextOffset may measure with it.
  TextParams.Scale = RasterFactor;
  TextParams.ScaleRatio = ratio;
  const TFloatPoint offset = TextOffset();
  TextParams.OffsetX = offset.X;
  TextParams.OffsetY = offset.Y;
  bool perGlyph = Props->HasTextTransform();
  if (perGlyph) {
    // Counts the characters after macro expansion, so a short text with a long macro value can
    // pass the limit too.
    int64_t letters = 0;
    for (int32_t i = 0; i < ExpandedLines->GetCount(); ++i) letters += int64_t(ExpandedLines->GetString(i).size());
    if (letters > kMaxAnimatedLetters) {
      perGlyph = false;
      if (TQelSlideHost* host = GetHost())
        host->LogOnce(u"Text \"" + Name.ToUnicode() + u"\" of " + IntToText(int32_t(std::min<int64_t>(letters, MaxInt))) +
                      u" characters is drawn whole: letters are animated one by one in texts of at most " +
                      IntToText(kMaxAnimatedLetters));
    }
  }
  const UString key = MakeTextImageKey(ExpandedLines.get(), TextParams, perGlyph);
  RawText = Props->ReadString(u"Text", u"");
  // No unit of the player makes an image queue: the picture is always made at once.
  ImageChanged = 1;
  // Host and accessor are used unchecked because LoadPicture has tested both; another caller would
  // have to do the same.
  Ref<TImage> picture = TFileAccessor::GetImage(GetHost()->Accessor(), key);
  if (picture) ApplyTextImage(std::move(picture), key);
}

// The pointers are borrowed from the picture's store, so they hold only as long as Image is kept.
// The list is empty for a missing picture and for one drawn whole.
std::vector<TImage*> TQelText::GlyphPictures() const {
  std::vector<TImage*> out;
  auto* store = Image ? As<TTextBitmapStore>(Image->Store.get()) : nullptr;
  if (!store || !store->Text.PerGlyph) return out;
  for (const Ref<TImage>& g : store->GlyphImages) out.push_back(g.get());
  return out;
}

void TQelText::ApplyTextImage(Ref<TImage> picture, const UString& key) {
  TTextParams decoded = DefaultTextParams;
  auto lines = MakeRef<TStringList>();
  bool perGlyph = false;
  // The settings are taken from the key, not from TextParams, so they are those the picture was
  // really made with.
  ParseTextImageKey(UnmarkCaseRuns(key), lines.get(), decoded, perGlyph);
  DrawShift = {decoded.OffsetX, decoded.OffsetY};
  const double k = decoded.ScaleRatio;

  auto* store = As<TTextBitmapStore>(picture->Store.get());
  if (store) {
    TextImageMeasure(store->Text, TextRect, 0);
    TextHeight = float(store->Text.LineHeight());
  }
  // The glyph pictures come with the picture's source: render it now.
  if (store && store->Text.PerGlyph) picture->GetBitmap();
  // The store pointer stays good after the move, because Image now holds the picture that owns the
  // store.
  Image = std::move(picture);
  OldImage.reset();
  Key = key;
  ImagePixelSize = Image->Params.Size;
  // The old transformer describes the letters of the old picture, so it goes even if the new one
  // is drawn whole.
  Transformer.reset();

  TByteString rule;
  int64_t baseTime = 0;
  Props->GetTextParams(rule, baseTime);
  if (store && store->Text.PerGlyph && baseTime > 0) {
    double first = 0, span = 0;
    Props->GetTimeSpan(first, span);
    // Speed relates the rule's base time to the span of the key frames: 1000 over 4000 gives 0.25.
    // An empty span gives 1.
    const double speed = span > 0 ? double(baseTime) / span : 1;
    Transformer = CreateTextTransformer(rule.ToUnicode(), speed);
    for (int32_t i = 0; i < TxtBmpListCount(store->GlyphList); ++i) {
      TTxtBmpItem* item = TxtBmpListItem(store->GlyphList, i);
      if (!item || !item->Image) continue;
      const TPoint gs = item->Image->Params.Size;
      Transformer->AddGlyph({float(gs.X), float(gs.Y)}, item->Position, item->Line, item->Word);
    }
    Transformer->Relayout();
  }

  TextOrigin = {TextRect.Left + 1, TextRect.Top + 1};
  // Rescales the key frames, then evaluates them again so the current scale matches before the
  // layout below. Evaluate takes time within the slide: 12000 in a slide that begins at 10000 is
  // 2000. A ratio that is not positive and finite is ignored.
  if (k != 1 && k > 0 && std::isfinite(k)) {
    ScaleKeyFrameScales(*Props, k);
    Props->KeyFramesChanged();
    Props->Evaluate(LastTime - GetSlide()->BeginTime, false);
  }
  UpdateTextTransform();
}

// ---- layout -------------------------------------------------------------------------------------

void TQelText::UpdateTextTransform() {
  const float w = TextRect.Right - TextRect.Left, h = TextRect.Bottom - TextRect.Top;
  // An empty rectangle, as before the first picture, leaves the size as it was.
  if (w > 0 && h > 0) {
    SetSize(w, h);
    NativeSize = Size;
  }
  // The fit that scales by the height makes the base's scale the text's: Scale.Y percent of the
  // parent's height, and Scale.X / Scale.Y stretching it across.
  const TFloatPoint p = GetParentSize();
  // In a parent of 1600 by 900, a text of 400 by 100 could grow 4 times across and 9 times down;
  // covering takes the larger, 9. A text of 100 by 100 gives 16 and 9, and placing inside takes
  // the smaller, again 9. Height decides both times.
  if (Size.Y != 0 && p.Y != 0) FitMode = p.X / p.Y >= Size.X / Size.Y ? fm_PlaceInto : fm_Cover;
  TQelObject::UpdateLayout(false);
}

void TQelText::UpdateLayout(bool recurse) {
  if (Rasterize) {
    inherited::UpdateLayout(recurse);
    return;
  }
  // The slide's measuring pass visits every key frame: pictures wait for the real layout.
  if (!GetSlide()->UpdateGuard) {
    // The order matters: the shadow is made from the key of the current picture, so the picture
    // has to come first.
    LoadPicture();
    UpdateShadow();
  }
  UpdateTextTransform();
  // Children come last, since this object's size and transform have to be settled before theirs.
  if (recurse)
    for (TQelObject* child : Children) child->UpdateLayout(true);
}

// ---- drawing ------------------------------------------------------------------------------------

float TQelText::GetDrawOpacity() {
  // Both opacities are percentages: a caption at 50 on a button at 80 is drawn at 40.
  if (IsButtonCaption()) return GetOpacity() * Parent->Opacity() / 100;
  return inherited::GetDrawOpacity();
}

void TQelText::GetDrawParams(TBitmapDrawParams& params, T3DDrawer* drawer) {
  inherited::GetDrawParams(params, drawer);
  // A live text's picture is white coverage; a rasterised one carries its own colours.
  if (Rasterize) return;
  params.UseColor = 1;
  params.Color = DrawColor();
}

// Gives the position within the key frames' span, 0 at the first and 1 at the last. With LastTime
// 6000, origin 4000, first 500 and span 3000 the result is 0.5. A text without key frames or with
// an empty span gives -1.
double TQelText::GlyphProgress() {
  if (Props->KeyFrames.empty()) return -1;
  double first = 0, span = 0;
  Props->GetTimeSpan(first, span);
  if (!(span > 0)) return -1;
  const double origin = GetTimeOrigin(Props->KeyFrames[0]->Origin);
  return (LastTime - (origin + first)) / span;
}

bool TQelText::GlyphAnimationActive() {
  return Transformer && Transformer->InTimeRange(float(GlyphProgress()));
}

bool TQelText::NeedsRedraw() {
  // A glyph animation that was running at the last draw needs one more to show its end.
  return inherited::NeedsRedraw() || GlyphsActive || GlyphAnimationActive();
}

void TQelText::CacheDrawState(bool recurse) {
  // Remembers the state at this draw, which NeedsRedraw uses to ask for one more after the
  // animation has ended.
  GlyphsActive = GlyphAnimationActive();
  inherited::CacheDrawState(recurse);
}

void TQelText::PreloadTextures(T3DDrawer* drawer) {
  if (!Transformer) {
    inherited::PreloadTextures(drawer);
    return;
  }
  if (!drawer || !drawer->IsDeviceReady()) return;
  TBitmapDrawParams params;
  GetDrawParams(params);
  for (TImage* glyph : GlyphPictures()) drawer->PreloadTexture(glyph, params);
  // Brings the shadow up to date first, so that the letter shadows preloaded below belong to the
  // current picture.
  UpdateShadow();
  if (Shadow)
    for (TShadow* glyph : Shadow->Glyphs) glyph->Preload(drawer);
  // Skips the inherited class, which would load the whole picture although only its letters are
  // drawn.
  TQelObject::PreloadTextures(drawer);
}

void TQelText::DrawGlyph(T3DDrawer* drawer, TImage* glyph, const TGlyphDrawParams& d,
                         const TBitmapDrawParams& params) {
  // Written as a negation so that an opacity that is not a number is skipped too.
  if (!(d.Opacity > 0)) return;
  // GlyphOrigin must have been set by DrawSelf for this draw. The position goes through Point,
  // which takes in the origin of the transform, while the axes are directions and go through
  // Vector.
  const T3DPoint anchor = Transform.Point({d.X - GlyphOrigin.X, d.Y - GlyphOrigin.Y, d.Z});
  auto axis = [this](const T3DVector& a) { return Transform.Vector({a.X, a.Y, a.Z}); };
  TBitmapDrawParams p = params;
  p.Opacity = params.Opacity * d.Opacity;
  p.Crop = {0, 0, 0, 0};
  const bool blur = d.Blur > 0;
  // The group must be closed again after the letter, or later drawing would fall into it.
  if (blur) drawer->BeginBlurGroup();
  drawer->DrawBitmap(glyph, anchor, {d.CentreX, d.CentreY}, axis(d.XAxis), axis(d.YAxis), p);
  if (blur) drawer->EndBlurGroup(d.Blur * 100, false);
}

// ---- drop shadow --------------------------------------------------------------------------------

double TQelText::ShadowScale() { return std::ldexp(double(TextHeight), -std::max(MipLevel, 0)) / 400 * 1.1; }

// Goes by the height of one line, not of the whole text, so more lines do not push the shadow
// further away: a line height of 40 gives 120.
float TQelText::ShadowDistanceBase() { return std::nearbyint(3 * TextHeight); }

// A live text's picture is asked for by its key; the generator cuts the letters from it.
UString TQelText::ShadowSourceName() { return Rasterize ? inherited::ShadowSourceName() : Key; }

void TQelText::DrawGlyphShadow(T3DDrawer* drawer, TShadow* shadow, TImage* glyph, const TGlyphDrawParams& d,
                               float opacity) {
  if (!(d.Opacity > 0) || !(opacity > 0) || !shadow || !shadow->Image) return;
  TGlyphShadowPlacement place;
  shadow->GetGlyphPlacement(glyph->Params.Size, place);
  const T3DVector x = Transform.Vector({d.XAxis.X, d.XAxis.Y, d.XAxis.Z});
  const T3DVector y = Transform.Vector({d.YAxis.X, d.YAxis.Y, d.YAxis.Z});
  // Only the anchor is shifted; the axes stay those of the letter, so the shadow turns and
  // stretches with it.
  const T3DPoint anchor = ShadowOffset(Transform.Point({d.X - GlyphOrigin.X, d.Y - GlyphOrigin.Y, d.Z}), x, y,
                                       ShadowAngle, ShadowDistance, 3 * TextHeight, Shadow3D);
  TBitmapDrawParams p;
  p.Opacity = opacity * d.Opacity;
  p.UseColor = 1;
  p.Color = OutputShadowColor;
  // The shadow picture has its own scale, so its centre is divided by it and the axes are
  // multiplied by it. With a scale of 4, a centre of 20 and an offset of 4 give 24 / 4 = 6 in the
  // shadow picture, and axes 4 times as long bring it back to the letter's size.
  const double s = place.Scale;
  drawer->DrawBitmap(place.Image, anchor, {float((d.CentreX + place.Offset.X) / s), float((d.CentreY + place.Offset.Y) / s)},
                     {float(x.X * s), float(x.Y * s), float(x.Z * s)}, {float(y.X * s), float(y.Y * s), float(y.Z * s)},
                     p);
}

void TQelText::DrawSelf(T3DDrawer* drawer) {
  if (Rasterize) {
    inherited::DrawSelf(drawer);
    return;
  }
  if (!Image || GetOpacity() == 0) return;
  // The point of the picture that falls on the transform's origin, including the fractional shift
  // built into the picture.
  const TFloatPoint origin{TextOrigin.X + DrawShift.X - AnchorOffset.X, TextOrigin.Y + DrawShift.Y - AnchorOffset.Y};
  TBitmapDrawParams params;
  GetDrawParams(params, drawer);
  if (Transformer) {
    // Must come before DrawParams is read, which holds each letter's place for the time set here.
    Transformer->SetTime(float(GlyphProgress()));
    GlyphOrigin = origin;
    const std::vector<TImage*> glyphs = GlyphPictures();
    // The two counts come from different lists, so the shorter one limits the loops.
    const int32_t n = std::min<int32_t>(Transformer->GlyphCount, int32_t(glyphs.size()));
    // Every glyph's shadow first, so that no shadow falls on a neighbouring letter.
    if (ShadowEnabled && Shadow && Shadow->Glyphs.size() == glyphs.size()) {
      const float opacity = params.Opacity * ShadowOpacity / 100;
      for (int32_t i = 0; i < n; ++i)
        DrawGlyphShadow(drawer, Shadow->Glyphs[size_t(i)], glyphs[size_t(i)], Transformer->DrawParams[size_t(i)],
                        opacity);
    }
    for (int32_t i = 0; i < n; ++i) DrawGlyph(drawer, glyphs[size_t(i)], Transformer->DrawParams[size_t(i)], params);
    return;
  }
  // Drawn before the picture, so that the shadow lies beneath it.
  DrawShadow(drawer, origin);
  const TPoint size = Image->Params.Size;
  params.Crop = {0, 0, float(size.X), float(size.Y)};
  const T3DPoint& u = Transform.U;
  const T3DPoint& v = Transform.V;
  drawer->DrawBitmap(Image.get(), Transform.Origin, origin, Vector3D(u.X, u.Y, u.Z), Vector3D(v.X, v.Y, v.Z), params);
}

// ---- hit testing --------------------------------------------------------------------------------

bool TQelText::HitTest(const TFloatPoint& point, float& x, float& y) {
  // Also turns the point into the local x and y that the box test below works with.
  if (!TQelObject::HitTest(point, x, y)) return false;
  if (Rasterize) return true;
  // A text without its picture shows nothing to hit.
  if (!Image) return false;
  auto lineBoxes = [this] {
    return As<TRectListWrapper>(TBitmapStore::FindTag(Image->Store.get(), TRectListWrapper::StaticClassInfo()));
  };
  // The boxes come with the rendered picture; a text not drawn yet renders it now.
  TRectListWrapper* lines = lineBoxes();
  if (!lines && Image->GetBitmap()) lines = lineBoxes();
  if (!lines) return false;
  // Local units are picture pixels from the text's top-left, which sits at TextOrigin + DrawShift.
  const int32_t px = int32_t(std::nearbyint(x - AnchorOffset.X + TextOrigin.X + DrawShift.X));
  const int32_t py = int32_t(std::nearbyint(y - AnchorOffset.Y + TextOrigin.Y + DrawShift.Y));
  // Only the boxes of the lines count, so a click beside a short line misses the text even inside
  // its rectangle.
  return RectListContains(lines->List, px, py);
}

namespace {
// The glyph pictures of a per-glyph text picture, rendered when not yet, for their shadows.
bool TextShadowGlyphs(TImage* image, std::vector<Ref<TImage>>& glyphs) {
  auto* store = image ? As<TTextBitmapStore>(image->Store.get()) : nullptr;
  if (!store || !store->Text.PerGlyph) return false;
  // Called for its side effect: rendering fills GlyphImages, so the list is copied only
  // afterwards.
  image->GetBitmap();
  glyphs = store->GlyphImages;
  return true;
}
}  // namespace

// Must run before a show's objects are made, since it enters the maker for text objects in the
// table. It also gives the shadow code its way to the letter pictures.
void QelTextInit() {
  ObjectMakers[qot_Text] = &MakeText;
  ShadowGlyphSource = &TextShadowGlyphs;
}

}  // namespace qel
