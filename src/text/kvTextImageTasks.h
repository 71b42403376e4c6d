// The pictures of text objects and what image objects share with them: the text bitmap store
// (a "Text: " name rendered on demand, whole or glyph by glyph, from the show's cached vector
// text or from the installed fonts), the image task queue keyed by object, and the border
// layout that picks the part of a picture an image object shows.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvStream.h"
#include "imaging/SysImage.h"
#include "package/kvFileAccessor.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextParams.h"
#include "text/kvTextProducer.h"

namespace qel {

// A text picture holds at most this many pixels. A text object's raster factor keeps its pictures
// well below, so only a name written by hand or a show's outsized glyph metrics reach it; the
// scale of such a text is lowered until its picture fits.
constexpr int64_t kMaxTextRasterPixels = 16ll * 1024 * 1024;
bool TextRasterSizeAllowed(int64_t width, int64_t height, int64_t maxPixels = kMaxTextRasterPixels);
// The scale at which a text is rasterised when asked for at scale: halved until the picture keeps
// the limits above and at most maxPixels pixels. size receives the picture size at the returned
// scale; it is still outside the limits when the text's metrics are too large at any scale.
double CapTextRasterScale(TVectorText* text, double scale, float lineSpacing, TPoint& size,
                          int64_t maxPixels = kMaxTextRasterPixels);
// The most pixels a text picture needs on a slide shown at slideArea pixels: the slide zoomed
// twice in each direction, but never below 4 megapixels (twice a full-HD screen) nor above the
// limit of every text picture.
int64_t SlideTextPixels(TPoint slideArea);

// Keys are taken as text objects make them, their lines' letter case marked (the show's entries are
// named by the marked form).
// The picture size of a text (pixels) and the text loaded for a "Text: " key: from the show's
// "VectTxt2: " entry with its fonts' "VectTextCache: " entries, else built from the installed
// fonts. A broken entry of the show is dropped and the text built from the fonts instead.
// Its scale is lowered, with one line of the log, where the picture would pass maxPixels.
TPoint LoadTextVector(UStringView key, TFileAccessor* accessor, Ref<TCachedVectorText>& text, TTextParams& params,
                      bool& perGlyph, int64_t maxPixels = kMaxTextRasterPixels);
// Format A of the text described by a "VectTxt2: " key, built from the installed fonts at
// DefaultFontParams' size.
Ref<TMemoryStream> BuildVectorTextCache(UStringView vectorTextKey);

struct TVectorTextStore {
  UString Key;
  Ref<TCachedVectorText> VectorText;
  TTextParams Params;
  bool PerGlyph = false;
  TPoint Size{0, 0};

  void Load(const UString& key, TFileAccessor* accessor);
  void Clear() { VectorText.reset(); }
  bool SameKey(UStringView key) const { return VectorText && Key == key; }
  double LineHeight() const;
};
// A scale of 0 means the store's own.
void TextImageMeasure(TVectorTextStore& store, TFloatRect& rect, double scale);

// The picture of a text: white text with alpha coverage (coloured when drawn), rendered whenever
// the store asks for its source; per glyph, the glyph images are the real pictures and the source
// is an 8 x 8 stand-in.
class TTextBitmapStore : public TSysBitmapStore {
  QEL_CLASS(TTextBitmapStore, TSysBitmapStore)
 public:
  TTextBitmapStore(UString name, TPoint size, TPixelFormat* format, TLevelHookFactory method,
                   Ref<TCachedVectorText> text, const TTextParams& params, bool perGlyph);
  void GetSourceBitmap(TMipLevelResult& result, int32_t level) override;

  TVectorTextStore Text;
  std::vector<Ref<TImage>> GlyphImages;
  TTxtBmpList GlyphList;

 protected:
  void Dispose() override;
};

// A "Text: " name as a picture of the show; nil when the name is not a text key. Any thread: the
// slide loader asks for text pictures by name like picture files.
Ref<TImage> MakeTextImage(TFileAccessor* accessor, const UString& key, int64_t maxPixels = kMaxTextRasterPixels);

// ---- image task queue ----

class TImageTask : public TRefObject {
  QEL_CLASS(TImageTask, TRefObject)
 public:
  using TDoneProc = TEventMethod<void(TImageTask* task, TImage* image)>;
  UString SourceName, ResultName;
  TDoneProc OnDone;
  UString Key;  // the owner's identity
  bool Flag = false;
  Ref<TImage> Source, Result;
  uint8_t State = 0;  // kImageTaskCancelled: a running task whose result is no longer wanted
};
constexpr uint8_t kImageTaskCancelled = 2;

// The first RunningCount tasks are being worked on, the rest wait in order. Guarded by the
// monitor; a task taken out is released after it is left.
class TImageTaskQueue : public TActiveMonitor {
  QEL_CLASS(TImageTaskQueue, TActiveMonitor)
 public:
  std::vector<Ref<TImageTask>> Tasks;
  int32_t RunningCount = 0;
  bool Stopped = false;

 protected:
  void Dispose() override;
};

// At most one waiting task per key remains, the newest.
void QueueImageTask(TImageTaskQueue* queue, TImageTask::TDoneProc onDone, const UString& key,
                    const UString& sourceName, const UString& resultName, bool flag);
void CancelImageTasks(TImageTaskQueue* queue, UStringView key);
void StopImageTasks(TImageTaskQueue* queue);

// ---- border layout ----

struct TBorderParams {
  bool EnableBorder = false, EnableCrop = false, EnableAspect = false;
  UString Text;
  float BorderWidth = 1.5f;  // percent of the shown height
  uint32_t BorderColor = 0xFFFFFFFFu;
  TFloatRect CropRect{0, 0, 0, 0};  // percent cut from each side
  float Aspect = 0;                 // width / height; 0.001 or less: the picture's own
  float Zoom = 100;
  TFloatPoint Offset;  // percent
};

// The picture's source rectangle; never empty (the whole picture when the settings leave none).
void ComputeBorderLayout(TFloatRect& source, const TBorderParams& params, TPoint pictureSize, float scaleX,
                         float& borderWidth);
bool BorderParamsEqual(const TBorderParams& a, const TBorderParams& b);

}  // namespace qel
