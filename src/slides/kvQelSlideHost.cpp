#include "slides/kvQelSlideHost.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/zuLoadCallBack.h"
#include "slides/kvQelValues.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextImageTasks.h"
#include "text/kvTextProducer.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelSlideHost";

thread_local int32_t t_srgbScopes = 0;

// "Mask: " and a picture name: the picture with alpha; one without alpha, or wholly opaque, takes
// its brightness as alpha.
Ref<TImage> MakeMask(TQelSlideHost& host, const UString& rest) {
  Ref<TImage> picture = TFileAccessor::GetImage(host.Accessor(), rest);
  TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
  if (!bitmap || !GeneratedSizeAllowed(bitmap->Width, bitmap->Height)) return nullptr;
  Ref<TSysBitmap> mask = CreateSysBitmap(bitmap->Width, bitmap->Height, pfA8R8G8B8);
  if (!ResizeBilinear(mask.get(), bitmap)) {
    Ref<TBitmap> copy = TBitmap::CreateCopy(bitmap, pfA8R8G8B8, nullptr, {});
    Ref<TSysBitmap> sys = Ref<TSysBitmap>::Share(As<TSysBitmap>(copy.get()));
    if (!sys) return nullptr;
    mask = sys;
  }
  if (!bitmap->PixelFormat->HasAlpha || IsBitmapOpaque(mask.get())) BlackToAlpha(mask.get());
  return ImageFromBitmap(Ref<TBitmap>(std::move(mask)), u"Mask: " + rest);
}

// "Text: " and a text's description: the text rendered into a text bitmap store, on no more
// pixels than the slide shows it on. The host that makes the show's pictures may have no view
// (the engine's dialogs own one): the design's size stands for the slide's then.
Ref<TImage> MakeTextPicture(TQelSlideHost& host, const UString& rest) {
  TPoint area = host.GetSlideAreaSize();
  if (area.X <= 0 || area.Y <= 0) area = {host.ScreenWidth, host.ScreenHeight};
  return MakeTextImage(host.Accessor(), UString(kTextImagePrefix) + rest, SlideTextPixels(area));
}

// The show's identity from its "ExeGUID" entry (an int32 count, then that many UTF-16 units);
// empty when the show has none or the entry is broken.
UString ReadShowIdentity(TFileAccessor* accessor) {
  constexpr int32_t kMaxIdentityLength = 4096;
  try {
    Ref<TStream> stream = accessor ? accessor->OpenStream(u"ExeGUID") : nullptr;
    if (!stream) return {};
    const int32_t n = stream->ReadInt32();
    if (n <= 0 || n > kMaxIdentityLength || stream->GetSize() - stream->GetPosition() < int64_t(n) * 2) return {};
    UString text(size_t(n), u'\0');
    for (char16_t& c : text) c = char16_t(stream->ReadWord());
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

// A buffer the transition code fills: the slide area's size, left unfilled.
Ref<TImage> MakeSlideEffectBuffer(TQelSlideHost& host, const UString&) {
  const TPoint size = host.GetSlideAreaSize();
  if (size.X < 1 || size.Y < 1 || !GeneratedSizeAllowed(size.X, size.Y)) return nullptr;
  return ImageFromBitmap(Ref<TBitmap>(CreateSysBitmapOfSize(size, pfR8G8B8)), u"zaglushka for slide-effect buffer");
}

// One decimal digit names the running effect's resource; the rest of the name is ignored.
Ref<TImage> MakeEffectResource(TQelSlideHost& host, const UString& rest) {
  if (rest.empty() || rest[0] < u'0' || rest[0] > u'9' || !host.EffectResource) return nullptr;
  Ref<TImage> resource = host.EffectResource(int32_t(rest[0] - u'0'));
  TBitmap* source = resource ? resource->GetBitmap() : nullptr;
  const TPoint size = host.GetSlideAreaSize();
  if (!source || size.X < 1 || size.Y < 1 || !GeneratedSizeAllowed(size.X, size.Y)) return nullptr;
  Ref<TBitmap> rgb = source->PixelFormat == pfR8G8B8 ? Ref<TBitmap>::Share(source)
                                                     : TBitmap::CreateCopy(source, pfR8G8B8, nullptr, {});
  Ref<TSysBitmap> out = CreateSysBitmapOfSize(size, pfR8G8B8);
  if (!rgb || !ResizeBilinear(out.get(), rgb.get())) return nullptr;
  return ImageFromBitmap(Ref<TBitmap>(std::move(out)), u"effect resource");
}

// "TextWithSize:" width ":" height ":" text: a panel of that pixel size standing in for a picture
// not yet made, its text as large as 90 % of the width and 20 % of the height allow.
Ref<TImage> MakeSizedTextPanel(TQelSlideHost& host, const UString& rest) {
  constexpr uint32_t kFrameGrey = 0xFFAAAAAAu, kInnerGrey = 0xFF646464u;
  UString text;
  int32_t w = 0, h = 0;
  ParseTextWithSizeKey(text, UString(NamedImagePrefixes[nik_TextWithSize]) + rest, w, h);
  QEL_ASSERT(w >= 1, "");
  QEL_ASSERT(h >= 1, "");
  if (!GeneratedSizeAllowed(w, h)) {
    host.LogOnce(u"Picture \"TextWithSize:" + rest + u"\" not made: " + IntToText(w) + u" x " + IntToText(h) +
                 u" pixels is larger than any picture may be");
    return nullptr;
  }
  auto lines = MakeRef<TStringList>();
  lines->Add(text);
  TTextProducer& producer = host.TextPictureProducer();
  producer.SetVectorText(CreateVectorText(DefaultFontParams, lines.get()));
  const TFloatPoint natural = MeasureText(producer.VectorText.get(), 1, producer.LineSpacing);
  const double tw = natural.X, th = natural.Y;
  // A long text meets the width's limit first, a tall one the height's.
  const double scale = tw / th < (w * 0.9) / (h * 0.2) ? h * 0.2 / th : w * 0.9 / tw;
  Ref<TBitmap> painted = producer.PaintTextGlyphs(kFrameGrey, kInnerGrey, scale, false, false, {0, 0});
  producer.SetVectorText(nullptr);

  Ref<TSysBitmap> panel = CreateSysBitmap(w, h, pfR8G8B8);
  panel->FillRect({0, 0, w, h}, kFrameGrey);
  const int32_t b = int32_t(std::nearbyint(h * 0.02));
  if (w > 2 * b && h > 2 * b) panel->FillRect({b, b, w - b, h - b}, kInnerGrey);
  if (painted) {
    const int32_t left = (w - painted->Width) / 2, top = (h - painted->Height) / 2;
    const int32_t x0 = std::max(left, 0), x1 = std::min(left + painted->Width, w);
    std::vector<TFColorA> run(size_t(std::max(x1 - x0, 0)));
    // The text lies on its opaque inner grey: its pixels replace the panel's.
    for (int32_t y = std::max(top, 0); y < std::min(top + painted->Height, h) && x0 < x1; y++) {
      painted->GetPixels32(run, 0, x0 - left, y - top, x1 - x0);
      auto* row = reinterpret_cast<TFColor*>(panel->Row8(y)) + x0;
      for (size_t i = 0; i < run.size(); i++) row[i] = {run[i].B, run[i].G, run[i].R};
    }
  }
  return ImageFromBitmap(Ref<TBitmap>(std::move(panel)), u"Sized Text Zaglushka");
}
}  // namespace

TSRGBColorScope::TSRGBColorScope() { ++t_srgbScopes; }
TSRGBColorScope::~TSRGBColorScope() { --t_srgbScopes; }

TColorProfile* TQelSlideHost::ColorTarget() const {
  return t_srgbScopes > 0 ? DefaultSRGBProfile() : OutputProfile.get();
}

const UStringView NamedImagePrefixes[nik_Count] = {u"CustomBtn:",   u"Button: ",          u"Shadow: ",
                                                   u"Text: ",       u"Mask: ",            u"PresetedMask:",
                                                   u"SlideEffectBuffer:", u"EffectResource:", u"TextWithSize:"};

TNamedImageGenerator NamedImageGenerators[nik_Count] = {
    nullptr, nullptr, nullptr, &MakeTextPicture, &MakeMask, nullptr, &MakeSlideEffectBuffer, &MakeEffectResource,
    &MakeSizedTextPanel,
};

TQelSlideHost::TQelSlideHost(RefOrBorrow<TFileAccessor> accessor, UString buttonsFolder, TSizeMethod size,
                             TSectionMethod section, TEffectResourceMethod effectResource)
    : ButtonsFolder(std::move(buttonsFolder)),
      EffectResource(std::move(effectResource)),
      ButtonProducers(MakeRef<TButtonProducerHost>()),
      ButtonFaceGenerator(MakeRef<TButtonGenerator>()),
      TextPictures(MakeRef<TTextProducer>()),
      FileAccessor(std::move(accessor)),
      SizeCallback(std::move(size)),
      SectionCallback(std::move(section)) {
  QEL_ASSERT(SizeCallback && SectionCallback, "");
  ButtonProducers->LoadImage = [this](const UString& name) { return OpenButtonFile(name); };
  ButtonProducers->Progress = HostYieldMethod(*this);
  TextPictures->OnCancel = [this](TTextProducer*, bool& cancel) { YieldCheck(this, nullptr, cancel); };
  if (FileAccessor && FileAccessor->Source()) Registration = FileAccessor->Source()->AddGenerator(&Provide, this);
  // Glyphs cached for one show serve the next only when it is the same show.
  if (FontCache) FontCache->SetCacheName(ReadShowIdentity(FileAccessor.get()));
}

void TQelSlideHost::Dispose() {
  Registration.reset();
  ButtonProducers.reset();
  ButtonFaceGenerator.reset();
  TextPictures.reset();
  FileAccessor.reset();
  Extractors.clear();
  inherited::Dispose();
}

Ref<TImage> TQelSlideHost::Provide(void* data, TFileSource*, const UString& name) {
  return static_cast<TQelSlideHost*>(data)->GetNamedImage(name);
}

Ref<TImage> TQelSlideHost::GetNamedImage(const UString& name) {
  for (int32_t kind = 0; kind < nik_Count; kind++) {
    const UStringView prefix = NamedImagePrefixes[kind];
    if (!UStringView(name).starts_with(prefix)) continue;
    TNamedImageGenerator generator = NamedImageGenerators[kind];
    if (!generator) return nullptr;
    std::lock_guard guard(GeneratorLock);
    return generator(*this, name.substr(prefix.size()));
  }
  return nullptr;
}

void TQelSlideHost::LogOnce(const UString& line) {
  {
    std::lock_guard hold(LogLock);
    if (std::find(LoggedLines.begin(), LoggedLines.end(), line) != LoggedLines.end()) return;
    LoggedLines.push_back(line);
  }
  GetLog()->WriteLine(line);
}

Ref<TAbstractExtractorWrapper> TQelSlideHost::FindExtractor(UStringView name) {
  std::lock_guard guard(ExtractorLock);
  for (const Ref<TAbstractExtractorWrapper>& w : Extractors)
    if (w->Name == name) return w;
  return nullptr;
}

void TQelSlideHost::AddExtractor(Ref<TAbstractExtractorWrapper> wrapper) {
  std::lock_guard guard(ExtractorLock);
  Extractors.push_back(std::move(wrapper));
}

Ref<TAbstractExtractorWrapper> TQelSlideHost::RemoveExtractor(TAbstractExtractorWrapper* wrapper) {
  std::lock_guard guard(ExtractorLock);
  auto it = std::find_if(Extractors.begin(), Extractors.end(), [&](const auto& w) { return w.get() == wrapper; });
  if (it == Extractors.end()) return nullptr;
  Ref<TAbstractExtractorWrapper> taken = std::move(*it);
  Extractors.erase(it);
  return taken;
}

void TQelSlideHost::YieldCheck(TQelSlideHost*, TQelObject*, bool& stop) { stop = !LoadCallBack(); }

Ref<TImage> TQelSlideHost::OpenButtonFile(UStringView name) {
  const char16_t own = !ButtonsFolder.empty() && ButtonsFolder[0] == u'/' ? u'/' : u'\\';
  UString path(name);
  for (char16_t& c : path)
    if ((c == u'/' || c == u'\\') && c != own) c = own;
  return TFileAccessor::GetImage(FileAccessor.get(), ButtonsFolder + path);
}

}  // namespace qel
