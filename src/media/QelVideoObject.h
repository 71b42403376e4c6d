// The video object of a slide: a clip shown in step with the slide's time, with the common
// object features (key frames, opacity, colour grade) and its own border, crop and aspect,
// automatic rotation, chroma key and field modes. Frames come from a frame extractor that the
// video objects of one slide showing the same clip share through an extractor wrapper kept by
// the slide host; a clip defined once in the show's "Tracks" may run on over several slides and
// takes its timing from that definition, each slide with a wrapper and a clip of its own.
//
// Threads: objects are built on the slide loader's thread and afterwards updated, drawn and
// asked for their readiness on the UI thread; the extractor's worker decodes meanwhile. A
// wrapper and its clips belong to one slide, so the loader building the next slide never
// touches what the UI thread draws. A wrapper may be let go on either thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/QelVideoExtractor.h"
#include "slides/ShadowGenerator2.h"
#include "slides/kvQelImage.h"
#include "slides/kvQelSlideHost.h"

namespace qel {

class TVideoClip2;

// Makes a wrapper's pool images on the drawer's device; the drawer's YUV textures unless a test
// puts images of its own in.
using TVideoImageMaker = Ref<TYUVImage> (*)(T3DDrawer& drawer, int32_t width, int32_t height, bool rgba);
extern TVideoImageMaker VideoImageMaker;
// The player's images of a clip (kPlayerVideoImages, made by VideoImageMaker) join the extractor's
// pool; with warm, the first one's draw with those params is prepared on the drawer
// (PrepareVideoDraw), so the caller is on the drawing thread.
void AddPlayerImages(TQelVideoExtractor& extractor, T3DDrawer& drawer, int32_t width, int32_t height, bool rgba,
                     const TVideoDrawParams* warm);

// Kinds of TExtractorWrapper::Kind.
enum : uint8_t { vk_Video = 0, vk_NotAVideo = 1, vk_NotFound = 2 };

class TExtractorWrapper : public TAbstractExtractorWrapper {
  QEL_CLASS(TExtractorWrapper, TAbstractExtractorWrapper)

 public:
  // The key (the slide's serial, ":", the clip or object GUID) becomes the name the host finds
  // the wrapper by.
  TExtractorWrapper(TQelSlideHost* host, const UString& key);

  // Opens the file (from the disk when LoadFromDisk, else from the show's files) as a frame
  // source with an extractor over it; the old extractor stops. Nothing when the name is the same.
  void SetFileName(const UString& name);
  // Frame count / frame rate in ms; 0 without a source.
  double WrapperDuration() const;
  TPoint FrameSize() const;
  // Once per extractor: the player's images (kPlayerVideoImages) of the frame size made on the
  // drawer's device join the pool.
  // Nothing without a drawer. Where the drawer converts video on the CPU, the images are of one
  // RGB plane unless the caller needs the planes (a chroma key or a field mode reads YUV). With
  // warm, the first image's draw with those params is prepared on the drawer (PrepareVideoDraw):
  // the caller is on the drawing thread.
  bool AttachDrawer(T3DDrawer* drawer, bool planesNeeded = false, const TVideoDrawParams* warm = nullptr);
  // The frame for video time t, held for this display frame; the slot has no image when no
  // frame can be had. Without an extractor: an assertion.
  TFrameSlot& GetFrame(double t, double displayRate);
  void ReleaseFrame();
  void Prefetch(double t, bool force);
  // Asks for the frame of t and waits until it is decoded (or can never be), so that the frame
  // taken next is exactly that one.
  void FetchNow(double t);
  void FrameTimes(int32_t i, double& start, double& end) const;
  // 0 not ready, 1 the wanted frame is decoded, 2 the next one too (or there is none).
  int32_t Readiness(double videoTime);

  UString ClipName;  // the name part of the key
  TQelSlideHost* Host = nullptr;  // not owned
  Ref<TQelVideoExtractor> Extractor;
  Ref<TFrameSource> Source;
  UString FileName;
  bool LoadFromDisk = false;
  uint8_t Kind = vk_Video;
  TFrameSlot Held;
  int32_t HeldUses = 0;
  bool DrawerAttached = false;
  // Set by the slide loader's thread as well as the UI thread's.
  std::atomic<bool> Prefetched{false};
  std::vector<TVideoClip2*> Clips;  // not counted: each leaves as it goes
  // Video objects using the wrapper; the last to go takes it out of the host's list.
  std::atomic<int32_t> Users{0};

 protected:
  void Dispose() override;

 private:
  void StopExtractor();
};

// A clip defined in the show's "Tracks": its file and timing, shared by the objects that show it.
class TVideoClip2 : public TRefObject {
  QEL_CLASS(TVideoClip2, TRefObject)

 public:
  TVideoClip2(TExtractorWrapper* wrapper, TQelSlideHost* host);

  // From the "VideoClip" block of "Tracks" whose "ClipGUID" is the wrapper's clip name; nothing
  // changes without one.
  void Load();
  // Back into that block, in the description in memory.
  void Save();
  void SetFileName(const UString& name);
  void SetLoadFromDisk(bool value);
  void SetDuration(double d);
  void SetStartVideoTime(double s);

  TQelSlideHost* Host = nullptr;
  TExtractorWrapper* Wrapper = nullptr;  // not counted; cleared when the wrapper goes first
  double Duration = 0, StartQELTime = 0, StartVideoTime = 0, FPSMultiplier = 1;
  bool Mute = false;
  UString ClipCaption, MasterID;
  int32_t StartSlideIdx = 0;
  // The show time at which slide StartSlideIdx starts.
  double MasterStart = 0;

 protected:
  void Dispose() override;

 private:
  TIniObject* Node() const;
};

struct TChromaParams {
  bool ChromaEnable = false;
  float Chromakey[3] = {0, 0, 0};
  float ChromaDelta = 0;
};

enum TDeinterlaceType : uint8_t { dt_Auto = 0, dt_Wave = 1, dt_BobEven = 2, dt_BobOdd = 3 };

class TQelVideo : public TQelObject {
  QEL_CLASS(TQelVideo, TQelObject)

 public:
  using TQelObject::TQelObject;

  // ---- object operations ----
  void InitDefaults() override;
  void ReadParams() override;
  void UpdateTime(double time, bool recurse) override;
  void Draw(T3DDrawer* drawer) override;
  void DrawSelf(T3DDrawer* drawer) override;
  void DrawDone() override;
  void DrawAfterTransition() override;
  TFloatPoint GetImageSize() override;
  int32_t GetReadiness(T3DDrawer* drawer, double time) override;
  void PrepareDrawing(T3DDrawer* drawer) override;
  // Makes the drop shadow before the slide is shown, on the loader's thread.
  void PreloadTextures(T3DDrawer* drawer) override;
  // The colour table into the host's profile (identity while management is off).
  TSysBitmap* GetColorLookup() override;

  // ---- the clip's values when linked to one, else the object's own ----
  double GetDuration() const;
  double GetStartQELTime() const;
  double GetStartVideoTime() const;
  double GetFPSMultiplier() const;
  UString GetFileName() const;

  void SetFileName(const UString& name);
  void SetLoadFromDisk(bool value);
  void SetDuration(double d);
  void SetStartVideoTime(double s);
  void SetAntialiased(bool value);
  void SetChroma(const TChromaParams& value);
  void SetBorderParams(const TBorderParams& value);

  // The video time shown at slide time t (ms from the slide's begin).
  double VideoTimeAt(double t);
  double VideoTimeNow();
  // Field mode of the draw: 0 whole frame, 1 and 2 the two fields.
  int32_t FieldMode(bool firstHalf) const;
  // Size, source rectangle, border offset and display size from the frame and the border.
  void UpdateVideoLayout();
  // Remakes the drop shadow when its parameters changed: the object's rectangle, the border's
  // rim at the border colour's alpha; nothing while the shadow is off or the object has no size.
  void UpdateShadow();

  Ref<TVideoClip2> Clip;
  UString ClipGUID;
  double Duration = 10000;
  double StartQELTime = 0;
  double StartVideoTime = 0;
  double FPSMultiplier = 1;
  bool Mute = false;
  bool AutoRotate = false;
  Ref<TExtractorWrapper> Wrapper;
  double DisplayRate = 60;
  uint8_t DeinterlaceType = dt_Auto;
  uint8_t Antialiased = 1;
  TChromaParams Chroma;
  int32_t ImageIndex = kNoImageIndex;
  // The slot drawn in this frame: no image when none.
  TFrameSlot HeldFrame;
  Ref<TImage> ErrorImage;
  double PixelAspect = 1;
  bool WaitForConvert = false;
  TFloatPoint DisplaySize{0, 0};
  Ref<TShadow> Shadow;

 protected:
  void Dispose() override;

 private:
  void AttachExtractor();
  void ReleaseWrapper();
  // The rotation that applies to the layout: the clip's when AutoRotate, else 0.
  int32_t Rotation() const;
  T3DVector AxisU() const;
  T3DVector AxisV() const;
  void DrawShadow(T3DDrawer* drawer, float opacity);
  // The params of a frame's draw at this opacity and field order.
  TVideoDrawParams FrameDrawParams(T3DDrawer* drawer, float opacity, uint8_t deinterlace);
  // The wrapper's images on the drawer, their draw prepared, once per extractor.
  void AttachDrawer(T3DDrawer* drawer);

  Ref<TSysBitmap> ColorLookup;
  bool ColorLookupAlpha = false;
  // The lookup changes no colour (management off, or the output profile is the clip's sRGB):
  // the frame is drawn without a colour table.
  bool ColorLookupIdentity = false;
  // The drawing reads the YUV planes: a chroma key, or fields.
  bool NeedsPlanes();
  Ref<TColorGradeWrapper> OwnGrade;
};

// Chains the factory for "Video" blocks and the main-picture look-ups in front of those before.
void QelVideoObjectInit();
void QelVideoObjectDone();

}  // namespace qel
