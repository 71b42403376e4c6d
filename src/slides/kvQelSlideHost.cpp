#include "slides/kvQelSlideHost.h"

#include <algorithm>

#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/zuLoadCallBack.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextImageTasks.h"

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
    nullptr, nullptr, nullptr, &MakeTextPicture, &MakeMask, nullptr, &MakeSlideEffectBuffer, &MakeEffectResource, nullptr,
};

TQelSlideHost::TQelSlideHost(RefOrBorrow<TFileAccessor> accessor, UString buttonsFolder, TSizeMethod size,
                             TSectionMethod section, TEffectResourceMethod effectResource)
    : ButtonsFolder(std::move(buttonsFolder)),
      EffectResource(std::move(effectResource)),
      ButtonProducers(MakeRef<TButtonProducerHost>()),
      ButtonFaceGenerator(MakeRef<TButtonGenerator>()),
      FileAccessor(std::move(accessor)),
      SizeCallback(std::move(size)),
      SectionCallback(std::move(section)) {
  QEL_ASSERT(SizeCallback && SectionCallback, "");
  ButtonProducers->LoadImage = [this](const UString& name) { return OpenButtonFile(name); };
  ButtonProducers->Progress = HostYieldMethod(*this);
  if (FileAccessor && FileAccessor->Source()) Registration = FileAccessor->Source()->AddGenerator(&Provide, this);
  // Glyphs cached for one show serve the next only when it is the same show.
  if (FontCache) FontCache->SetCacheName(ReadShowIdentity(FileAccessor.get()));
}

void TQelSlideHost::Dispose() {
  Registration.reset();
  ButtonProducers.reset();
  ButtonFaceGenerator.reset();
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
