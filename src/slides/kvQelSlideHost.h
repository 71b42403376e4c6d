// The one object per show through which slide objects reach what lies outside their slide: the
// file accessor, the pictures generated from their names, the slide producer's callbacks and the
// shared video frame extractors.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "imaging/GeneratedSize.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvImage.h"
#include "package/kvFileAccessor.h"
#include "slides/ButtonGenerator2.h"
#include "slides/kvBtnWizzard.h"
#include "text/kvTextProducer.h"

namespace qel {

class TQelObject;
class TQelSlideHost;
class TIniList;

// A video frame extractor shared between the video objects of a show, found by its name.
class TAbstractExtractorWrapper : public TRefObject {
  QEL_CLASS(TAbstractExtractorWrapper, TRefObject)

 public:
  UString Name;
};

// The prefixes of generated picture names, in the order they are tried.
enum TNamedImageKind : int32_t {
  nik_CustomButton,
  nik_Button,
  nik_Shadow,
  nik_Text,
  nik_Mask,
  nik_PresetMask,
  nik_SlideEffectBuffer,
  nik_EffectResource,
  nik_TextWithSize,
  nik_Count
};
extern const UStringView NamedImagePrefixes[nik_Count];

// Makes the picture for the rest of a name after its prefix; nil when it cannot. The units that
// build the button, shadow, text and mask generators fill their slots at start-up.
using TNamedImageGenerator = Ref<TImage> (*)(TQelSlideHost& host, const UString& rest);
extern TNamedImageGenerator NamedImageGenerators[nik_Count];

// While one is open on a thread, every host converts that thread's colours into sRGB, so that a
// mask's brightness is what the show wrote. Per thread: the loader may read one slide while the
// UI thread draws another through the same host.
class TSRGBColorScope {
 public:
  TSRGBColorScope();
  ~TSRGBColorScope();
  TSRGBColorScope(const TSRGBColorScope&) = delete;
  TSRGBColorScope& operator=(const TSRGBColorScope&) = delete;
};

class TQelSlideHost : public TRefObject {
  QEL_CLASS(TQelSlideHost, TRefObject)

 public:
  using TSizeMethod = std::function<TPoint()>;
  using TSectionMethod = std::function<TIniList*(UStringView name)>;
  using TEffectResourceMethod = std::function<Ref<TImage>(int32_t index)>;
  using THitAcceptMethod = std::function<bool(TQelObject* object)>;

  // The size and section callbacks are required (assertion); the named-image provider is
  // registered with the accessor's file source for the host's life.
  TQelSlideHost(RefOrBorrow<TFileAccessor> accessor, UString buttonsFolder, TSizeMethod size,
                TSectionMethod section, TEffectResourceMethod effectResource);

  // Thread-safe: the slide loader and the UI thread ask at once; one request runs at a time.
  Ref<TImage> GetNamedImage(const UString& name);
  TPoint GetSlideAreaSize() const { return SizeCallback(); }
  TIniList* GetSection(UStringView name) const { return SectionCallback(name); }
  // The caller gets a reference of its own; nil when none has that exact name.
  Ref<TAbstractExtractorWrapper> FindExtractor(UStringView name);
  void AddExtractor(Ref<TAbstractExtractorWrapper> wrapper);
  // The list's reference goes back to the caller; nil when the wrapper is not listed.
  Ref<TAbstractExtractorWrapper> RemoveExtractor(TAbstractExtractorWrapper* wrapper);
  // The load-yield policy's answer: stop is set when it says to stop.
  static void YieldCheck(TQelSlideHost* host, TQelObject* object, bool& stop);
  // A picture of the buttons folder, the name's separators made the folder's own.
  Ref<TImage> OpenButtonFile(UStringView name);
  // The producer of the skin, made (unloaded) when the show has none yet. Borrowed from the host.
  TButtonProducer* FindButtonProducer(UStringView name) { return ButtonProducers->GetProducer(name); }
  TButtonProducerHost* ButtonProducerHost() const { return ButtonProducers.get(); }
  // Shared by every "CustomBtn:" name; only the generator lock's holder uses it.
  TButtonGenerator* ButtonGenerator() const { return ButtonFaceGenerator.get(); }
  // The producer of the host's own text pictures; only the generator lock's holder uses it.
  TTextProducer& TextPictureProducer() const { return *TextPictures; }

  // The line to the log, unless this host wrote it before: every pass of a slide meets the
  // same refusal again, on the loader and on the UI thread. Any thread.
  void LogOnce(const UString& line);

  TFileAccessor* Accessor() const { return FileAccessor.get(); }
  // The profile show colours and pictures are converted into on the calling thread: sRGB while a
  // TSRGBColorScope is open there, else OutputProfile (nil: the display's).
  TColorProfile* ColorTarget() const;

  int32_t SlideCount = 0;
  double OversamplingFactor = double(1.3333f);
  int32_t ScreenWidth = 1920, ScreenHeight = 1080;
  uint8_t VideoFlags[2] = {0, 0};
  UString ButtonsFolder;
  THitAcceptMethod HitAccept;
  // Nil: the display's output profile.
  Ref<TColorProfile> OutputProfile;
  TEffectResourceMethod EffectResource;

 protected:
  void Dispose() override;

 private:
  static Ref<TImage> Provide(void* data, TFileSource* source, const UString& name);

  Ref<TButtonProducerHost> ButtonProducers;
  Ref<TButtonGenerator> ButtonFaceGenerator;
  Ref<TTextProducer> TextPictures;
  RefOrBorrow<TFileAccessor> FileAccessor;
  Ref<TCallbackHandle> Registration;
  TSizeMethod SizeCallback;
  TSectionMethod SectionCallback;
  std::vector<Ref<TAbstractExtractorWrapper>> Extractors;
  std::mutex ExtractorLock;
  // Held only to look up and add a line; the log is written after it is let go.
  std::mutex LogLock;
  std::vector<UString> LoggedLines;
  // Re-entrant: a generator loads the pictures it works from through the same accessor.
  std::recursive_mutex GeneratorLock;
};

}  // namespace qel
