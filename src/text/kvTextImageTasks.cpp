/*
 * Turns the key of a text object into a picture and holds the queue and the layout arithmetic that
 * image objects use. LoadTextVector parses the key, takes the glyph outlines from the show or
 * builds them from installed fonts, and lowers the scale until the picture fits its pixel limit.
 * MakeTextImage wraps the outcome in a TTextBitmapStore, which paints nothing until
 * GetSourceBitmap is asked for level 0. The queue functions change the task list under its monitor
 * and let removed tasks go after leaving it. ComputeBorderLayout is plain arithmetic without
 * shared state.
 */
#include "text/kvTextImageTasks.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvByteString.h"
#include "foundation/kvIni.h"
#include "foundation/zuLog.h"
#include "foundation/kvRectUtils.h"
#include "imaging/GeneratedSize.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/kvColorUtils.h"

namespace qel {

namespace {

constexpr UStringView kGlyphCachePrefix = u"VectTextCache: ";
// Halving a scale more often than this leaves no text that could still be seen.
constexpr int32_t kMaxScaleHalvings = 64;

// Loads the show's glyph cache of a font unless the cache already has one.
void EnsureFontGlyphCache(TFileAccessor* accessor, const UString& key) {
  int32_t index;
  // Runs before the glyphs of this font are needed; a cache already loaded for the show is kept,
  // so the same font in many texts is read once.
  if (!accessor || !FontCache || FontCache->FindGlyphCache(TGlyphSource::Show, key, index)) return;
  Ref<TStream> stream = accessor->OpenStream(UString(kGlyphCachePrefix) + key);
  if (!stream) return;
  FontCache->LoadGlyphCache(*stream, key);
}

// Answers nil alike for no accessor, no entry and an unreadable entry, and the caller then builds
// the text itself. Only EStreamError is turned into nil; other exceptions pass through.
Ref<TCachedVectorText> LoadFromShow(TFileAccessor* accessor, const UString& entryName) {
  Ref<TStream> stream = accessor ? accessor->OpenStream(entryName) : nullptr;
  if (!stream) return nullptr;
  // Pointers come in runs of one key: a run's cache is looked for once, not once a glyph (a look-up
  // under the lock, and for an entry the show lacks, a search of its files each time).
  UString last;
  // Needed beside last, which starts out empty: without it a first key that is empty would look
  // like a repeat and be skipped.
  bool asked = false;
  try {
    return LoadCachedVectorText(*stream, TGlyphSource::Show, [&](const UString& key) {
      if (asked && key == last) return;
      asked = true;
      last = key;
      EnsureFontGlyphCache(accessor, key);
    });
  } catch (const EStreamError& e) {
    // The loader thread must go on: the text is made from the installed fonts instead.
    GetLog()->WriteLine(u"Text \"" + entryName + u"\" not read: " + e.Message());
    return nullptr;
  }
}

// A system bitmap over the direct bitmap's rows, holding it.
Ref<TBitmap> SystemView(Ref<TDirectBitmap> direct) {
  TScanLines rows(size_t(direct->Height));
  for (int32_t y = 0; y < direct->Height; ++y) rows[size_t(y)] = direct->RowBytes(y);
  // Read before the call below, because direct is moved from in its argument list and the order in
  // which arguments are evaluated is not fixed.
  const int32_t width = direct->Width, height = direct->Height;
  TPixelFormat* format = direct->PixelFormat;
  // The rows point into the direct bitmap's memory, so the view holds that bitmap for as long as
  // it lives.
  return MakeRef<TRefBitmap>(width, height, format, std::move(rows), 0, RefOrBorrow<TRefObject>(std::move(direct)));
}

// Rounds up so that no partly covered pixel is lost: 12.1 becomes 13, and an empty text still gets
// a side of 1.
int32_t TextPictureSide(float v) { return std::max(SaturatedInt(std::ceil(double(v))), 1); }

}  // namespace

// The product is taken in 64 bits, and maxPixels can only tighten the general limit. A product of
// 4096 x 4096 is exactly that limit and still passes the comparison.
bool TextRasterSizeAllowed(int64_t width, int64_t height, int64_t maxPixels) {
  return GeneratedSizeAllowed(width, height) && width * height <= std::min(maxPixels, kMaxTextRasterPixels);
}

int64_t SlideTextPixels(TPoint slideArea) {
  constexpr int64_t kLeast = 4ll * 1024 * 1024;
  const int64_t area = int64_t(std::max(slideArea.X, 0)) * std::max(slideArea.Y, 0);
  // A 1920 x 1080 area gives 8294400 pixels. One of 3840 x 2160 would give 33177600 and is held to
  // 16777216, while an empty or negative area gets the least value, 4194304.
  return std::clamp(4 * area, kLeast, kMaxTextRasterPixels);
}

// Each halving leaves about a quarter of the pixels: 8000 x 6000 is over the 16 megapixel limit,
// 4000 x 3000 is under it. The size is measured again after each step, so it belongs to the
// returned scale. The loop may run out with the size still too large, so callers have to test it.
double CapTextRasterScale(TVectorText* text, double scale, float lineSpacing, TPoint& size, int64_t maxPixels) {
  auto measure = [&] {
    const TFloatPoint m = MeasureText(text, scale, lineSpacing);
    size = {TextPictureSide(m.X), TextPictureSide(m.Y)};
  };
  // Zero, negative, infinite and NaN scales would make the measuring and halving meaningless, so
  // they start from 1.
  if (!(std::isfinite(scale) && scale > 0)) scale = 1;
  measure();
  for (int32_t i = 0; i < kMaxScaleHalvings && !TextRasterSizeAllowed(size.X, size.Y, maxPixels); ++i) {
    scale *= 0.5;
    measure();
  }
  return scale;
}

Ref<TMemoryStream> BuildVectorTextCache(UStringView vectorTextKey) {
  TFontParams font = DefaultFontParams;
  TTextParams params;
  // The default name is put in before parsing, so that it stands unless the key sets another.
  params.FontName = font.Name;
  auto lines = MakeRef<TStringList>();
  ParseVectorTextKey(vectorTextKey, lines.get(), params);
  font.Name = params.FontName;
  font.Style = params.Style;
  Ref<TCachedVectorText> text = CreateCachedVectorText(font, lines.get());
  auto stream = MakeRef<TMemoryStream>();
  // The text goes through the stored format so that LoadTextVector can read it with the same
  // loader as an entry of the show.
  SaveCachedVectorText(text.get(), *stream);
  return stream;
}

TPoint LoadTextVector(UStringView key, TFileAccessor* accessor, Ref<TCachedVectorText>& text, TTextParams& params,
                      bool& perGlyph, int64_t maxPixels) {
  params = DefaultTextParams;
  auto lines = MakeRef<TStringList>();
  // Parsing works on the unmarked key, the look-up below on the marked one; swapping the two would
  // draw the marks or miss the entry.
  ParseTextImageKey(UnmarkCaseRuns(key), lines.get(), params, perGlyph);
  // The entry is named by the marked key, as the text was stored.
  const UString vectorKey = VectorTextKey(key);
  TByteString escaped;
  EscapeIniValue(escaped, vectorKey);
  text = LoadFromShow(accessor, escaped.ToUnicode());
  if (!text) {
    Ref<TMemoryStream> built = BuildVectorTextCache(UnmarkCaseRuns(vectorKey));
    // No callback is passed, as the glyphs come from the installed fonts and there is no cache of
    // the show to fetch.
    text = LoadCachedVectorText(*built, TGlyphSource::Installed, {});
  }
  TPoint size;
  const double asked = params.Scale;
  // From here on params.Scale is the scale to draw at, and it matches the returned size. Painting
  // at the asked scale would not fit a store made with that size.
  params.Scale = CapTextRasterScale(text.get(), asked, float(params.LineSpacing), size, maxPixels);
  // A text drawn on more pixels than its slide shows is only memory: the slide's own texts ask
  // for less, so this is a name or a show's metrics asking beyond reason.
  if (params.Scale != asked && TextRasterSizeAllowed(size.X, size.Y, maxPixels))
    GetLog()->WriteLine(u"Text picture drawn at " + IntToText(size.X) + u" x " + IntToText(size.Y) + u" pixels (scale " +
                        FloatToTextTrim(params.Scale, 4) + u" in place of " + FloatToTextTrim(asked, 4) +
                        u"): no larger than " + IntToText(int32_t(std::min(maxPixels, kMaxTextRasterPixels) >> 20)) +
                        (maxPixels < kMaxTextRasterPixels ? u" megapixels, what its slide needs"
                                                          : u" megapixels, the most a text picture may have"));
  return size;
}

// ---- TVectorTextStore --------------------------------------------------------------------------

void TVectorTextStore::Load(const UString& key, TFileAccessor* accessor) {
  Key = key;
  Size = LoadTextVector(key, accessor, VectorText, Params, PerGlyph);
}

// The qualifier is needed because the member hides the free function of the same name.
double TVectorTextStore::LineHeight() const { return VectorText ? qel::LineHeight(*VectorText, Params.Scale) : 0; }

void TextImageMeasure(TVectorTextStore& store, TFloatRect& rect, double scale) {
  rect = {0, 0, 1, 1};
  if (!store.VectorText) return;
  // The store's own scale is the one already lowered by LoadTextVector, so the rectangle agrees
  // with the picture drawn.
  MeasureTextRect(*store.VectorText, rect, scale == 0 ? store.Params.Scale : scale, float(store.Params.LineSpacing));
}

// ---- TTextBitmapStore --------------------------------------------------------------------------

TTextBitmapStore::TTextBitmapStore(UString name, TPoint size, TPixelFormat* format, TLevelHookFactory method,
                                   Ref<TCachedVectorText> text, const TTextParams& params, bool perGlyph)
    : TSysBitmapStore(std::move(name), size, format, method) {
  // Text.Key is left empty here; the name given to the base class carries the key.
  Text.VectorText = std::move(text);
  Text.Params = params;
  Text.PerGlyph = perGlyph;
  Text.Size = size;
}

void TTextBitmapStore::Dispose() {
  TxtBmpListClear(GlyphList);
  GlyphImages.clear();
  Text.Clear();
  inherited::Dispose();
}

void TTextBitmapStore::GetSourceBitmap(TMipLevelResult& result, int32_t level) {
  result = {};
  // The result was cleared first, so other levels and a store whose text is gone answer with no
  // bitmap.
  if (level != 0 || !Text.VectorText) return;
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(Text.VectorText.get());
  producer->Alignment = Text.Params.Alignment;
  producer->LineSpacing = float(Text.Params.LineSpacing);
  // The clear colour is white with zero alpha, not black, so that filtering across a glyph's edge
  // mixes in no dark fringe.
  constexpr uint32_t kWhite = 0xFFFFFFFFu, kClear = 0x00FFFFFFu;
  const TFloatPoint offset{Text.Params.OffsetX, Text.Params.OffsetY};
  const bool underline = Text.Params.Style & kFontUnderline, strikeOut = Text.Params.Style & kFontStrikeOut;
  Ref<TBitmap> bitmap;
  if (Text.PerGlyph) {
    // The store may be asked for its source again, so the glyphs of the last rendering are dropped
    // before new ones are added.
    TxtBmpListClear(GlyphList);
    producer->RenderGlyphBitmaps(kWhite, kClear, Text.Params.Scale, underline, strikeOut, offset, GlyphList);
    GlyphImages.clear();
    for (int32_t i = 0; i < TxtBmpListCount(GlyphList); ++i)
      if (TTxtBmpItem* item = TxtBmpListItem(GlyphList, i); item && item->Image)
        GlyphImages.push_back(item->Image->Clone());
    auto stand = MakeRef<TDirectBitmap>(8, 8, pfA8R8G8B8);
    stand->FillRect({0, 0, 8, 8}, kClear);
    bitmap = std::move(stand);
  } else {
    // The painted bitmap itself becomes the source, seen as the system bitmap that textures and
    // the other consumers ask for: a copy would hold a large text twice.
    bitmap = producer->PaintTextGlyphs(kWhite, kClear, Text.Params.Scale, underline, strikeOut, offset);
    // Share takes its own reference before the assignment releases the old one, so the rows stay
    // valid throughout.
    if (auto* direct = As<TDirectBitmap>(bitmap.get())) bitmap = SystemView(Ref<TDirectBitmap>::Share(direct));
  }
  // Read from the producer after drawing, for both kinds of picture. Detach gives up this
  // function's reference to the wrapper.
  AddTag(MakeRef<TRectListWrapper>(producer->LineRects).Detach());
  if (bitmap) result = {RefOrBorrow<TBitmap>(std::move(bitmap)), 0};
}

Ref<TImage> MakeTextImage(TFileAccessor* accessor, const UString& key, int64_t maxPixels) {
  if (!UStringView(key).starts_with(kTextImagePrefix)) return nullptr;
  Ref<TCachedVectorText> text;
  TTextParams params;
  bool perGlyph = false;
  const TPoint size = LoadTextVector(key, accessor, text, params, perGlyph, maxPixels);
  // Reached when halving gave up. Refusing here keeps GetSourceBitmap from ever being asked to
  // paint a picture of that size.
  if (!TextRasterSizeAllowed(size.X, size.Y, maxPixels)) {
    GetLog()->WriteLine(u"Text picture refused: its glyphs are too large at any scale");
    return nullptr;
  }
  auto store = MakeRef<TTextBitmapStore>(key, size, pfA8R8G8B8, TLevelHookFactory{}, std::move(text), params,
                                         perGlyph);
  return MakeRef<TImage>(store.get());
}

// ---- image task queue --------------------------------------------------------------------------

void TImageTaskQueue::Dispose() {
  Tasks.clear();
  inherited::Dispose();
}

namespace {

// Leaves the monitor on every way out of the block, exceptions included.
struct TQueueGuard {
  explicit TQueueGuard(TImageTaskQueue* q) : queue(q) { queue->Enter(); }
  ~TQueueGuard() { queue->Leave(); }
  TImageTaskQueue* queue;
};

}  // namespace

void QueueImageTask(TImageTaskQueue* queue, TImageTask::TDoneProc onDone, const UString& key,
                    const UString& sourceName, const UString& resultName, bool flag) {
  if (!queue || queue->Stopped) return;
  auto task = MakeRef<TImageTask>();
  task->SourceName = sourceName;
  task->ResultName = resultName;
  task->OnDone = onDone;
  task->Key = key;
  task->Flag = flag;
  Ref<TImageTask> replaced;  // released after the monitor is left
  {
    TQueueGuard guard(queue);
    auto& tasks = queue->Tasks;
    // Starts after the running tasks, which must keep their places because RunningCount counts
    // them from the front. With A running and B, C waiting, queueing B again gives A, C, B: the
    // newer task goes to the end.
    for (size_t i = size_t(std::max(queue->RunningCount, 0)); i < tasks.size(); ++i)
      if (tasks[i]->Key == key) {
        replaced = std::move(tasks[i]);
        tasks.erase(tasks.begin() + ptrdiff_t(i));
        break;
      }
    tasks.push_back(std::move(task));
  }
}

void CancelImageTasks(TImageTaskQueue* queue, UStringView key) {
  if (!queue || queue->Stopped || queue->Tasks.empty()) return;
  std::vector<Ref<TImageTask>> removed;
  {
    TQueueGuard guard(queue);
    auto& tasks = queue->Tasks;
    const size_t running = size_t(std::clamp<int32_t>(queue->RunningCount, 0, int32_t(tasks.size())));
    // A running task cannot be taken out without upsetting RunningCount, so it is only marked and
    // stays in the list.
    for (size_t i = 0; i < running; ++i)
      if (tasks[i]->Key == key) tasks[i]->State = kImageTaskCancelled;
    // The index stands still after an erase, because the next task has moved into its place.
    for (size_t i = running; i < tasks.size();)
      if (tasks[i]->Key == key) {
        removed.push_back(std::move(tasks[i]));
        tasks.erase(tasks.begin() + ptrdiff_t(i));
      } else {
        ++i;
      }
  }
}

void StopImageTasks(TImageTaskQueue* queue) {
  if (!queue) return;
  std::vector<Ref<TImageTask>> removed;
  {
    TQueueGuard guard(queue);
    queue->Terminate();
    // Waits for at most five sleeps of 100 and ends early once the worker is no longer running.
    for (int waited = 0; waited < 500 && queue->State() == TActiveMonitor::kWorkerRunning; waited += 100)
      queue->Sleep(100);
    // From now on QueueImageTask and CancelImageTasks return at once. The swapped-out tasks are
    // released after the guard has left the monitor.
    queue->Stopped = true;
    removed.swap(queue->Tasks);
    queue->RunningCount = 0;
  }
}

// ---- border layout -----------------------------------------------------------------------------

void ComputeBorderLayout(TFloatRect& source, const TBorderParams& p, TPoint pictureSize, float scaleX,
                         float& borderWidth) {
  const float w = float(pictureSize.X), h = float(pictureSize.Y);
  // The arithmetic runs in a space where the width is stretched by scaleX, so that aspects compare
  // as shown; the division by k at the end leads back to picture units.
  const float k = scaleX <= 0.001f ? 1.0f : scaleX;
  const float a = w * k;
  TFloatRect r{0, 0, a, h};
  float cw = a, ch = h;
  if (p.EnableAspect) {
    const float ratio = a / h;
    const float aspect = p.Aspect <= 0.001f ? ratio : p.Aspect;
    // A picture wider than the wanted aspect loses its sides, otherwise top and bottom. 400 x 300
    // with aspect 1 keeps 50 to 350 across and the full height.
    if (ratio >= aspect)
      r = {(a - h * aspect) * 0.5f, 0, (a + h * aspect) * 0.5f, h};
    else
      r = {0, (h - a / aspect) * 0.5f, a, (h + a / aspect) * 0.5f};
    // Zoom only narrows the part shown, around its centre; values outside 0.001 to 100 count as
    // 100. At 50 the part above becomes 125 to 275 by 75 to 225.
    const float zoom = p.Zoom < 0.001f || p.Zoom > 100 ? 100 : p.Zoom;
    cw = (r.Right - r.Left) * zoom / 100;
    ch = (r.Bottom - r.Top) * zoom / 100;
    const float cx = (r.Left + r.Right) * 0.5f, cy = (r.Top + r.Bottom) * 0.5f;
    r = {cx - cw * 0.5f, cy - ch * 0.5f, cx + cw * 0.5f, cy + ch * 0.5f};
    const float ox = std::clamp(p.Offset.X, -100.0f, 100.0f), oy = std::clamp(p.Offset.Y, -100.0f, 100.0f);
    // The offset is a share of the free room on one side, so 100 just reaches the edge: (400 -
    // 150) / 2 moves the part by 125, to 250 to 400.
    OffsetFloatRect(r, (a - cw) * 0.5 * ox / 100, (h - ch) * 0.5 * oy / 100);
  }
  // Taken before cropping, so a crop does not change the border: a height of 150 at 1.5 percent
  // gives 2.25.
  borderWidth = p.EnableBorder ? (r.Bottom - r.Top) * p.BorderWidth / 100 : 0;
  if (p.EnableCrop) {
    // Percentages refer to the zoomed part, not to the whole picture: 10 percent of a width of 150
    // cuts 15.
    r.Left += p.CropRect.Left / 100 * cw;
    r.Top += p.CropRect.Top / 100 * ch;
    r.Right -= p.CropRect.Right / 100 * cw;
    r.Bottom -= p.CropRect.Bottom / 100 * ch;
  }
  source = {r.Left / k, r.Top, r.Right / k, r.Bottom};
  // Fitted to the picture: a width or height of almost nothing becomes one unit, then the
  // rectangle is cut to the picture; nothing left means the whole picture.
  const bool thinX = std::fabs(source.Right - source.Left) < 0.001f;
  const bool thinY = std::fabs(source.Bottom - source.Top) < 0.001f;
  // Room is judged before either side is widened. A thin part at the right edge of a 400 wide
  // picture grows to the left, to 399 to 400.
  const bool roomX = w - source.Right >= 1.01f, roomY = h - source.Bottom >= 1.01f;
  if (thinX) {
    if (roomX)
      source.Right = source.Left + 1;
    else
      source.Left = source.Right - 1;
  }
  if (thinY) {
    if (roomY)
      source.Bottom = source.Top + 1;
    else
      source.Top = source.Bottom - 1;
  }
  const TFloatRect picture{0, 0, w, h};
  // Crops of 60 percent from both left and right put Left beyond Right; that is not thin, so it
  // arrives here and the whole picture is used.
  if (FloatRectIsEmpty(source) || !IntersectFloatRect(source, source, picture)) source = picture;
}

// Floats are compared exactly, and a setting counts even while its switch is off. Text takes no
// part.
bool BorderParamsEqual(const TBorderParams& a, const TBorderParams& b) {
  return a.BorderWidth == b.BorderWidth && FloatRectsEqual(a.CropRect, b.CropRect) && a.Aspect == b.Aspect &&
         a.Zoom == b.Zoom && a.Offset == b.Offset && SameColor32(a.BorderColor, b.BorderColor, false) &&
         a.EnableBorder == b.EnableBorder && a.EnableCrop == b.EnableCrop && a.EnableAspect == b.EnableAspect;
}

}  // namespace qel
