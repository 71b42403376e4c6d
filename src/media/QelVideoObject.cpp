/*
 * Plays video clips as objects on a slide. Objects of one slide that name the same clip share one
 * wrapper, found through the host by key; it owns the frame source and the extractor, and hands
 * the same picture to each of them within a drawing pass. Reading an object's parameters attaches
 * the wrapper, opens the file and derives the layout. Drawing then gives the extractor its images
 * once, turns slide time into video time, takes a frame and maps it onto the object's rectangle;
 * DrawDone must follow to give the frame back. With a clip node, timing comes from the shared clip
 * and not from the object's own fields.
 */
#include "media/QelVideoObject.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "package/kvImageCache.h"
#include "slides/kvQelShowTree.h"
#include "slides/kvQelValues.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "QelVideoObject";

// The handlers installed before QelVideoObjectInit. The functions at the end of the file pass on
// to them whatever they do not answer themselves.
TObjectFactory g_previousFactory = nullptr;
TFindFirstMainImage g_previousFindFirst = nullptr;
TFindMainImage g_previousFind = nullptr;

// A speed that is no positive number would divide the clip's time by nothing.
double UsableSpeed(double m) { return m > 0 && std::isfinite(m) ? m : 1; }

// Null for no host or an empty GUID as well as for an unknown one, so callers need a single test
// for "no clip".
TIniObject* FindClipNode(TQelSlideHost* host, UStringView guid) {
  if (!host || guid.empty()) return nullptr;
  return FindVideoClipNode(host->GetSection(u"Tracks"), guid);
}
Ref<TYUVImage> DeviceImage(T3DDrawer& drawer, int32_t width, int32_t height, bool rgba) {
  return drawer.CreateYUVTexture(width, height, rgba);
}
}  // namespace

// A replaceable function pointer: AddPlayerImages makes its images through it, so another maker
// can supply images that do not come from the drawer.
TVideoImageMaker VideoImageMaker = &DeviceImage;

// Fills the pool of a fresh extractor with kPlayerVideoImages images of one size and format. A
// null warm leaves out preparing the draw.
void AddPlayerImages(TQelVideoExtractor& extractor, T3DDrawer& drawer, int32_t width, int32_t height, bool rgba,
                     const TVideoDrawParams* warm) {
  // Each image is moved into the extractor, so a reference of its own is kept here for the warm-up
  // after the loop.
  Ref<TYUVImage> first;
  for (int i = 0; i < kPlayerVideoImages; ++i) {
    Ref<TYUVImage> image = VideoImageMaker(drawer, width, height, rgba);
    if (!first) first = image;
    extractor.AddImage(std::move(image));
  }
  if (warm && first) drawer.PrepareVideoDraw(first.get(), *warm);
}

// ---- the extractor wrapper ---------------------------------------------------------------------------

TExtractorWrapper::TExtractorWrapper(TQelSlideHost* host, const UString& key) : Host(host) {
  // The key is the slide's serial, a colon and the clip's or object's GUID, as AttachExtractor
  // builds it; "7:abc" gives the ClipName "abc", by which the clip node is found.
  Name = key;
  ClipName = UString(AfterFirstColon(key));
  GetLog()->WriteLine(u"TExtractorWrapper.Create " + IntToText(int32_t(uint32_t(reinterpret_cast<uintptr_t>(this)))));
}

// Lets go of the extractor but not of the source. The held slot goes back before Stop, which
// empties the pool, so that its image leaves with the others.
void TExtractorWrapper::StopExtractor() {
  if (!Extractor) return;
  if (Held.Image) Extractor->PutBack(Held);
  HeldUses = 0;
  Extractor->Stop();
  Extractor.reset();
}

void TExtractorWrapper::Dispose() {
  StopExtractor();
  // Clips point to the wrapper without owning it. With the pointer cleared, Node() finds nothing
  // and their setters no longer reach a wrapper that is gone.
  for (TVideoClip2* clip : Clips) clip->Wrapper = nullptr;
  Clips.clear();
  Source.reset();
  inherited::Dispose();
}

// Opens the named file in place of the current one. LoadFromDisk has to be set before the call,
// since it chooses how the stream is opened; an unchanged name returns at once, so a new
// LoadFromDisk alone reopens nothing.
void TExtractorWrapper::SetFileName(const UString& name) {
  if (name == FileName) return;
  FileName = name;
  Ref<TStream> stream;
  if (TFileAccessor* accessor = Host ? Host->Accessor() : nullptr; accessor && !name.empty())
    stream = LoadFromDisk ? accessor->OpenLocalFile(name) : accessor->OpenStream(name);
  StopExtractor();
  Source.reset();
  // Noted before the stream is moved away: it later tells a file that could not be opened
  // (vk_NotFound) from one that opened but gave no frame source (vk_NotAVideo).
  const bool opened = stream != nullptr;
  if (stream) {
    try {
      // Host cannot be null here, since a stream comes only from its accessor.
      Source = CreateFrameSource(std::move(stream), name, Host->VideoFlags[0] != 0, Host->VideoFlags[1] != 0);
    } catch (const std::exception&) {
      Source.reset();
    }
  }
  if (!Source) {
    Kind = opened ? vk_NotAVideo : vk_NotFound;
    return;
  }
  Kind = vk_Video;
  Extractor = TQelVideoExtractor::Create(Source);
  // Both flags belong to the extractor just replaced. The new one has no images yet, so
  // AttachDrawer must run again, and its first unforced Prefetch must go through.
  DrawerAttached = false;
  Prefetched = false;
}

// The length in ms: 250 frames at 25 a second give 10000. Without an extractor it is 0, which
// makes the duration setters cut any positive length down to 0.
double TExtractorWrapper::WrapperDuration() const {
  if (!Extractor) return 0;
  const TVideoParams& p = Extractor->Params();
  return p.FrameCount / p.FrameRate * 1000;
}

TPoint TExtractorWrapper::FrameSize() const {
  return Source ? TPoint{Source->Params.Width, Source->Params.Height} : TPoint{0, 0};
}

// Gives images once per extractor and returns true for that one call. The format is settled by
// whoever attaches first, for all objects that share the wrapper.
bool TExtractorWrapper::AttachDrawer(T3DDrawer* drawer, bool planesNeeded, const TVideoDrawParams* warm) {
  if (DrawerAttached || !Extractor || !drawer) return false;
  DrawerAttached = true;
  const TPoint size = FrameSize();
  // A source with alpha gets RGBA images in any case. Otherwise they are used only when the drawer
  // handles video on the CPU and the caller does not need separate planes.
  const bool rgba = Source->Params.HasAlpha != 0 || (drawer->VideoOnCpu > 0 && !planesNeeded);
  AddPlayerImages(*Extractor, *drawer, size.X, size.Y, rgba, warm);
  return true;
}

// The first caller takes a slot out of the pool; until the last ReleaseFrame, later callers get
// that same slot whatever their t. The caller must test Image: a call that returned an image needs
// one ReleaseFrame, a call that returned none must not have one.
TFrameSlot& TExtractorWrapper::GetFrame(double t, double displayRate) {
  if (!Extractor) AssertFailed(std::string_view(), kUnitName, __LINE__);
  // A negative FrameIndex covers an empty slot, an invalid picture and a slot whose frame
  // TakeFrame forgot after a jump.
  auto usable = [&] { return Held.Image && !Held.Image->Invalid.load() && Held.FrameIndex >= 0; };
  if (!Held.Image) {
    Extractor->TakeFrame(Held, t, displayRate);
    if (!usable()) {
      // The unusable slot goes back before the waiting request, so that its image is there for the
      // worker to decode into. This is the path on which drawing waits for the decoder.
      Extractor->PutBack(Held);
      Extractor->Request(t, true);
      Extractor->TakeFrame(Held, t, displayRate);
      // A frame the source could not paint, or no image at all: nothing is drawn this time.
      if (!usable()) Extractor->PutBack(Held);
    }
  }
  // Counted only with an image, to match the releases: two objects drawing the clip bring this to
  // 2, and the slot stays out until both are done.
  if (Held.Image) HeldUses++;
  return Held;
}

void TExtractorWrapper::ReleaseFrame() {
  if (!Extractor || HeldUses <= 0) AssertFailed(std::string_view(), kUnitName, __LINE__);
  if (--HeldUses == 0) Extractor->PutBack(Held);
}

// Asks without waiting. Unforced, it counts once per extractor; force replaces the pending request
// even after an earlier prefetch.
void TExtractorWrapper::Prefetch(double t, bool force) {
  if (!Extractor || (Prefetched && !force)) return;
  Extractor->Request(t, false);
  Prefetched = true;
}

// Waits until the worker has delivered the frame or cannot, so the GetFrame that follows can find
// the exact frame in the pool.
void TExtractorWrapper::FetchNow(double t) {
  if (!Extractor) return;
  Extractor->Request(t, true);
  Prefetched = true;
}

void TExtractorWrapper::FrameTimes(int32_t i, double& start, double& end) const {
  start = end = 0;
  if (Extractor) Extractor->FrameTimes(i, start, end);
}

// Returns 0 when the wanted frame is missing, 1 when it is there without its successor, and 2 when
// both are there or the wanted one is the last. For 0 and 1 it also requests the missing frame
// without waiting, so repeated calls move the clip towards 2.
int32_t TExtractorWrapper::Readiness(double videoTime) {
  if (!Extractor) return 0;
  const TVideoParams& p = Extractor->Params();
  const int32_t want = Extractor->FrameAt(videoTime);
  // No frame follows the last one: holding that alone is all there is to have.
  const bool atEnd = int64_t(want) + 1 >= p.FrameCount;
  // The score adds 1 for the wanted frame and 2 for the next. The held slot is out of the pool, so
  // SlotFrames does not list it and it is counted here.
  int32_t score = Held.Image && Held.FrameIndex == want ? 1 : 0;
  for (const int32_t f : Extractor->SlotFrames()) {
    // The tests on score keep two slots with the same frame from counting twice.
    if (f == want && score % 2 == 0) score += 1;
    if (f == want + 1 && score < 2) score += 2;
  }
  // With frame 10 wanted, a pool of 10 and 11 scores 3 and gives 2; a pool of 10 and 12 scores 1
  // and gives 1; frame 11 alone scores 2 and gives 0, since the frame to show now is missing.
  const int32_t result = score == 1 ? (atEnd ? 2 : 1) : score == 3 ? 2 : 0;
  if (result == 0) Extractor->Request(videoTime, false);
  // Frame i is centred on i x 1000 / FrameRate, so this time names exactly the next frame: at 25 a
  // second, frame 11 is asked for at 440 ms.
  if (result == 1) Extractor->Request((want + 1) * 1000 / p.FrameRate, false);
  return result;
}

// ---- the clip ----------------------------------------------------------------------------------------

TVideoClip2::TVideoClip2(TExtractorWrapper* wrapper, TQelSlideHost* host) : Host(host), Wrapper(wrapper) {
  // An unowned entry: it lets AttachExtractor share this clip with the next object on the wrapper,
  // and Dispose must take it out again.
  if (Wrapper) Wrapper->Clips.push_back(this);
  Load();
}

void TVideoClip2::Dispose() {
  if (Wrapper) std::erase(Wrapper->Clips, this);
  Wrapper = nullptr;
  inherited::Dispose();
}

// Looked up anew on each call and not kept, so a node that has gone, or a disposed wrapper, makes
// Load and Save do nothing.
TIniObject* TVideoClip2::Node() const { return Wrapper ? FindClipNode(Host, Wrapper->ClipName) : nullptr; }

void TVideoClip2::Load() {
  TIniObject* node = Node();
  if (!node) return;
  auto key = [&](UStringView name) { return TIniList::FindKey(node, name); };
  // Set ahead of the file name, because opening the file reads it.
  Wrapper->LoadFromDisk = TIniItem::GetBool(key(u"LoadFromDisk"), false);
  Wrapper->SetFileName(TIniList::ReadString(node, u"FileName", u""));
  // The times are taken as stored; the limits of the clip's length apply in SetDuration and
  // SetStartVideoTime.
  Duration = TIniItem::GetFloat(key(u"Duration"), 0);
  StartVideoTime = TIniItem::GetFloat(key(u"StartVideoTime"), 0);
  StartQELTime = TIniItem::GetFloat(key(u"StartQELTime"), 0);
  FPSMultiplier = UsableSpeed(TIniItem::GetFloat(key(u"FPSMultiplier"), 1));
  ClipCaption = TIniList::ReadString(node, u"ClipCaption", u"");
  StartSlideIdx = TIniItem::GetInt(key(u"StartSlideIdx"), 0);
  Mute = TIniItem::GetBool(key(u"Mute"), false);
  MasterID = TIniList::ReadString(node, u"MasterID", u"");
  // The clip's master start: 0 for slide index 0, otherwise the numbered opt_synchpos entry in
  // Times. VideoTimeAt sets it against the slide's BeginTime.
  MasterStart = StartSlideIdx == 0 ? 0
                                   : TIniItem::GetFloat(TIniList::FindKeyNumbered(Host->GetSection(u"Times"),
                                                                                  u"opt_synchpos", StartSlideIdx),
                                                        0);
}

// Writes the values back to the clip's node. StartSlideIdx and MasterID stay as the node has them.
void TVideoClip2::Save() {
  TIniObject* node = Node();
  if (!node) return;
  TIniItem::SetString(TIniList::ForceKey(node, u"FileName"), Wrapper->FileName);
  TIniItem::SetFloat(TIniList::ForceKey(node, u"Duration"), Duration);
  TIniItem::SetFloat(TIniList::ForceKey(node, u"StartVideoTime"), StartVideoTime);
  TIniItem::SetFloat(TIniList::ForceKey(node, u"StartQELTime"), StartQELTime);
  TIniItem::SetFloat(TIniList::ForceKey(node, u"FPSMultiplier"), FPSMultiplier);
  TIniItem::SetBool(TIniList::ForceKey(node, u"LoadFromDisk"), Wrapper->LoadFromDisk);
  TIniItem::SetString(TIniList::ForceKey(node, u"ClipCaption"), ClipCaption);
  TIniItem::SetBool(TIniList::ForceKey(node, u"Mute"), Mute);
  TIniItem::SetString(TIniList::ForceKey(node, u"ClipGUID"), Wrapper->ClipName);
}

void TVideoClip2::SetFileName(const UString& name) {
  if (!Wrapper || name == Wrapper->FileName) return;
  Wrapper->SetFileName(name);
  // Start and duration are set to their own values again to bring them within the new file's
  // length. These setters save only on a change, so Save still follows for the name.
  SetStartVideoTime(StartVideoTime);
  SetDuration(Duration);
  Save();
}

// Records the choice without reopening the file; it takes effect at the next change of name.
void TVideoClip2::SetLoadFromDisk(bool value) {
  if (!Wrapper || Wrapper->LoadFromDisk == value) return;
  Wrapper->LoadFromDisk = value;
  Save();
}

void TVideoClip2::SetDuration(double d) {
  const double whole = Wrapper ? Wrapper->WrapperDuration() : 0;
  // Anything out of range means the whole clip: for a clip of 10000 ms, both -1 and 12000 become
  // 10000.
  if (d < 0 || d > whole) d = whole;
  if (d == Duration) return;
  Duration = d;
  Save();
}

void TVideoClip2::SetStartVideoTime(double s) {
  const double whole = Wrapper ? Wrapper->WrapperDuration() : 0;
  // Unlike a duration, a start out of range falls back to the beginning and not to the nearest
  // limit.
  if (s < 0 || s > whole) s = 0;
  if (s == StartVideoTime) return;
  StartVideoTime = s;
  Save();
}

// ---- the object: values and setters ---------------------------------------------------------------

double TQelVideo::GetDuration() const { return Clip ? Clip->Duration : Duration; }
// A clip's values take the place of the object's own, so objects sharing one clip run on the same
// timing.
double TQelVideo::GetStartQELTime() const { return Clip ? Clip->StartQELTime : StartQELTime; }
double TQelVideo::GetStartVideoTime() const { return Clip ? Clip->StartVideoTime : StartVideoTime; }
// Checked again on reading, because VideoTimeAt divides by it.
double TQelVideo::GetFPSMultiplier() const { return UsableSpeed(Clip ? Clip->FPSMultiplier : FPSMultiplier); }
UString TQelVideo::GetFileName() const { return Wrapper ? Wrapper->FileName : UString(); }

TFloatPoint TQelVideo::GetImageSize() {
  const TPoint s = Wrapper ? Wrapper->FrameSize() : TPoint{0, 0};
  return {float(s.X), float(s.Y)};
}

int32_t TQelVideo::Rotation() const {
  if (!AutoRotate || !Wrapper || !Wrapper->Source) return 0;
  // Brings the angle into 0..359, negative ones too: -90 becomes 270.
  return ((Wrapper->Source->Params.Rotation % 360) + 360) % 360;
}

void TQelVideo::InitDefaults() {
  Duration = 10000;
  StartQELTime = 0;
  StartVideoTime = 0;
  FPSMultiplier = 1;
  Mute = false;
  AutoRotate = false;
  DisplayRate = 60;
  DeinterlaceType = dt_Auto;
  Antialiased = 1;
  Chroma = {};
  ImageIndex = kNoImageIndex;
  PixelAspect = 1;
  WaitForConvert = false;
  BorderParams = TBorderParams{};
  FrameBorderParams = BorderParams;
  inherited::InitDefaults();
}

void TQelVideo::SetFileName(const UString& name) {
  if (!Wrapper) AttachExtractor();
  if (!Wrapper) return;
  if (Clip)
    Clip->SetFileName(name);
  else
    Wrapper->SetFileName(name);
  // Without an image number only this object is laid out again; with one, the whole slide is
  // searched for objects showing the same medium.
  if (ImageIndex == kNoImageIndex) {
    UpdateVideoLayout();
  } else {
    // Every object on the slide that shows this clip, or this numbered medium, follows.
    std::vector<TQelObject*> stack{GetSlide()};
    while (!stack.empty()) {
      TQelObject* o = stack.back();
      stack.pop_back();
      for (TQelObject* child : o->Children) stack.push_back(child);
      auto* v = As<TQelVideo>(o);
      // The children are already on the stack at this point, so passing over an object does not
      // pass over what lies beneath it.
      if (!v || (v->ClipGUID != Wrapper->ClipName && v->ImageIndex != ImageIndex)) continue;
      v->UpdateVideoLayout();
      v->UpdateLayout(true);
    }
  }
  // The whole length for now. ReadParams sets the stored duration after this call, which would
  // otherwise overwrite it.
  Duration = Wrapper->WrapperDuration();
  ErrorImage.reset();
  if (Wrapper->Kind != vk_Video) {
    // The placeholder stands in for a missing or unplayable file and gives the object its size,
    // since UpdateVideoLayout returns early without an extractor.
    ErrorImage = CreatePlaceholderImage(GetFileName(), Wrapper->Kind == vk_NotAVideo, true);
    if (ErrorImage) SetSize(float(ErrorImage->Params.Size.X), float(ErrorImage->Params.Size.Y));
  }
}

void TQelVideo::SetLoadFromDisk(bool value) {
  if (Clip)
    Clip->SetLoadFromDisk(value);
  else if (Wrapper)
    Wrapper->LoadFromDisk = value;
}

// The object keeps the value as given while the clip applies its own limits; without a clip the
// limit is applied here, where out of range means the whole length.
void TQelVideo::SetDuration(double d) {
  Duration = d;
  if (Clip) {
    Clip->SetDuration(d);
  } else if (Wrapper) {
    const double whole = Wrapper->WrapperDuration();
    if (d < 0 || d > whole) Duration = whole;
  }
}

// Same split as SetDuration, but out of range becomes 0.
void TQelVideo::SetStartVideoTime(double s) {
  StartVideoTime = s;
  if (Clip) {
    Clip->SetStartVideoTime(s);
  } else if (Wrapper) {
    const double whole = Wrapper->WrapperDuration();
    if (s < 0 || s > whole) StartVideoTime = 0;
  }
}

void TQelVideo::SetAntialiased(bool value) {
  if (Antialiased == uint8_t(value)) return;
  Antialiased = value;
  Changed = 1;
}

void TQelVideo::SetChroma(const TChromaParams& value) {
  Chroma = value;
  Changed = 1;
}

void TQelVideo::SetBorderParams(const TBorderParams& value) {
  if (!BorderParamsEqual(BorderParams, value)) {
    BorderParams = value;
    Changed = 1;
  }
  // Run even for an unchanged border: the layout also depends on the frame size, the pixel aspect
  // and the rotation.
  UpdateVideoLayout();
}

// ---- reading ----------------------------------------------------------------------------------------

void TQelVideo::ReleaseWrapper() {
  // The clip goes first, while the wrapper is still alive, so that its Dispose can take itself off
  // the wrapper's list.
  Clip.reset();
  Ref<TExtractorWrapper> w = std::move(Wrapper);
  if (!w) return;
  // The held frame is counted in the wrapper's HeldUses; leaving without this release would keep
  // the slot out of the pool for the other users.
  if (HeldFrame.Image) {
    w->ReleaseFrame();
    HeldFrame = {};
  }
  // Users counts attached objects, not references. The host keeps a reference of its own, so the
  // last object has to have the wrapper removed there.
  if (--w->Users == 0 && w->Host) w->Host->RemoveExtractor(w.get());
}

void TQelVideo::AttachExtractor() {
  ReleaseWrapper();
  TQelSlideHost* host = GetHost();
  if (!host) return;
  // By the slide itself: slide numbers repeat over a pass, and a wrapper shared between slides
  // would let the loader reload a clip the UI thread is drawing and move its decoder's one
  // request off to the next slide.
  const UString key = AsciiToU(std::to_string(GetSlide()->Serial)) + u":" + (ClipGUID.empty() ? GetGUID() : ClipGUID);
  // A wrapper already made for this slide and clip is shared, with its open file and decoded
  // frames; otherwise a new one is registered for the objects that come after.
  Ref<TAbstractExtractorWrapper> found = host->FindExtractor(key);
  if (auto* w = As<TExtractorWrapper>(found.get())) {
    Wrapper = Ref<TExtractorWrapper>::Share(w);
  } else {
    Wrapper = MakeRef<TExtractorWrapper>(host, key);
    host->AddExtractor(Ref<TAbstractExtractorWrapper>::Share(Wrapper.get()));
  }
  Wrapper->Users++;
  if (ClipGUID.empty()) return;
  // One clip serves all objects of the wrapper. It is loaded again here to pick up the node's
  // present values; a new clip loads itself in its constructor.
  if (!Wrapper->Clips.empty()) {
    Clip = Ref<TVideoClip2>::Share(Wrapper->Clips.front());
    Clip->Load();
  } else {
    Clip = MakeRef<TVideoClip2>(Wrapper.get(), host);
  }
}

void TQelVideo::ReadParams() {
  TQelObjectProps& p = *Props;
  auto key = [&](UStringView name) { return p.FindKey(name); };
  TQelSlideHost* host = GetHost();
  ClipGUID = p.ReadString(u"ClipGUID", u"");
  // A GUID without a node in Tracks counts as none: the object then goes by its own GUID and its
  // own keys.
  if (!ClipGUID.empty() && !FindClipNode(host, ClipGUID)) ClipGUID.clear();
  Mute = TIniItem::GetBool(key(u"Mute"), false);
  AutoRotate = TIniItem::GetBool(key(u"AutoRotate"), false);
  StartQELTime = TIniItem::GetFloat(key(u"StartQELTime"), 0);
  FPSMultiplier = UsableSpeed(TIniItem::GetFloat(key(u"FPSMultiplier"), 1));
  const UString name = ClipGUID.empty() ? GetGUID() : ClipGUID;
  const bool reload = Wrapper != nullptr;
  // Reading again under the same name keeps the wrapper, and with it the open file and the decoded
  // frames.
  const bool renamed = !Wrapper || Wrapper->ClipName != name;
  if (renamed) AttachExtractor();
  if (!Clip) {
    // The order matters: LoadFromDisk decides how SetFileName opens the file, and the two times
    // need the opened clip's length as their limit.
    SetLoadFromDisk(TIniItem::GetBool(key(u"LoadFromDisk"), false));
    SetFileName(p.ReadString(u"FileName", u""));
    SetDuration(TIniItem::GetFloat(key(u"Duration"), 0));
    SetStartVideoTime(TIniItem::GetFloat(key(u"StartVideoTime"), 0));
  } else {
    // A clip attached just above has already been loaded; only one kept from an earlier reading
    // needs it.
    if (reload && !renamed) Clip->Load();
    // The clip has already opened this name, so the file is not opened again; the call is for the
    // layout and, where needed, the placeholder.
    SetFileName(Wrapper ? Wrapper->FileName : UString());
    Duration = TIniItem::GetFloat(key(u"Duration"), 0);
    StartVideoTime = TIniItem::GetFloat(key(u"StartVideoTime"), 0);
  }
  // Antialiased wins over AntialiasedBorder; with neither key it is on.
  SetAntialiased(TIniItem::GetBool(key(u"Antialiased"), TIniItem::GetBool(key(u"AntialiasedBorder"), true)));

  TBorderParams border = ReadBorderKeys(p);
  // The crop is given on the picture as shown: turned with the picture it lands on the frame.
  const TFloatRect& r = border.CropRect;
  const float read[4] = {r.Left, r.Top, r.Right, r.Bottom};
  const int32_t turns = Rotation() / 90;
  // Left, top, right and bottom move round one place for each quarter turn. At 90 degrees a crop
  // read as 1, 2, 3, 4 becomes 2, 3, 4, 1: the frame's left edge is shown at the top, so it takes
  // the top value.
  border.CropRect = {read[turns % 4], read[(1 + turns) % 4], read[(2 + turns) % 4], read[(3 + turns) % 4]};
  OutBorderColor = OutputBorderColor(*this, border);
  SetBorderParams(border);
  FrameBorderParams = border;

  DeinterlaceType =
      uint8_t(TIniItem::GetEnum(key(u"DeinterlaceType"), {u"Auto", u"Wave", u"BobEven", u"BobOdd"}, true, dt_Auto));
  WaitForConvert = TIniItem::GetBool(key(u"WaitForConvert"), false);
  TChromaParams chroma;
  chroma.ChromaEnable = TIniItem::GetBool(key(u"ChromaEnable"), false);
  static constexpr float kNoKey[3] = {0, 0, 0};
  ReadIniFloat3(chroma.Chromakey, key(u"Chromakey"), kNoKey);
  chroma.ChromaDelta = float(TIniItem::GetFloat(key(u"ChromaDelta"), 0));
  SetChroma(chroma);
  // Read after SetFileName, which therefore still worked with the previous ImageIndex.
  ImageIndex = TIniItem::GetInt(key(u"ImageIndex"), kNoImageIndex);
  const TFloatPoint natural = GetImageSize();
  if (natural.X > 0 && natural.Y > 0) p.ReadAspect(int32_t(natural.X), int32_t(natural.Y));
  inherited::ReadParams();
}

// ---- layout -----------------------------------------------------------------------------------------

void TQelVideo::UpdateVideoLayout() {
  if (!Wrapper || !Wrapper->Extractor) return;
  const TFloatPoint image = GetImageSize();
  const double w = image.X, h = image.Y;
  // Width of a pixel relative to its height. Classes 1 and 2 stretch the full frame to 4:3 or
  // 16:9: 720 x 576 gives 576 x 1.333333 / 720 = 1.0667 or 1.4222. Any other class leaves
  // PixelAspect as it was.
  switch (Wrapper->Source->Params.AspectClass) {
    case 0: PixelAspect = 1; break;
    case 1: PixelAspect = w > 0 ? h * 1.333333 / w : 1; break;
    case 2: PixelAspect = w > 0 ? h * 1.777778 / w : 1; break;
    default: break;
  }
  TFloatRect r;
  float b = 0;
  ComputeBorderLayout(r, BorderParams, TPoint{int32_t(w), int32_t(h)}, float(PixelAspect), b);
  SourceRect[0] = r.Left, SourceRect[1] = r.Top, SourceRect[2] = r.Right, SourceRect[3] = r.Bottom;
  // The cropped width is widened by the pixel aspect while the height stays; the border is added
  // on both sides after that, so it is not stretched.
  TFloatPoint display{float((r.Right - r.Left) * PixelAspect + 2 * b), r.Bottom - r.Top + 2 * b};
  TFloatPoint offset{b, b};
  if (Rotation() % 180 == 90 && display.X > 0 && display.Y > 0) {
    // The turned rectangle keeps the height: everything in it, the border too, shrinks by H / W.
    const float W = display.X, H = display.Y;
    // An unbordered 1920 x 1080 picture turned by 90 becomes 607.5 x 1080.
    display = {H * H / W, H};
    offset = {b * H / W, b * H / W};
  }
  DisplaySize = display;
  NativeSize = display;
  SetSize(display.X, display.Y);
  BorderOffset = offset;
}

// ---- time -------------------------------------------------------------------------------------------

double TQelVideo::VideoTimeAt(double t) {
  // Maps slide time to clip time: the start position before the clip begins, then running at the
  // speed, then held at the end. With start 500, speed 2, video start 1000 and duration 10000,
  // slide time 1500 gives 3000, and from 5500 on the result stays 11000.
  const double q = GetStartQELTime();
  // A clip may have begun on an earlier slide. With BeginTime 30000, MasterStart 20000 and
  // StartQELTime 1000 the start is -9000, so the clip is already 9 seconds in when the slide
  // opens.
  const double shift = Clip ? GetSlide()->BeginTime - Clip->MasterStart : 0;
  double start = q - shift;
  // An object's own video starts no earlier than its first key frame.
  if (std::fabs(shift) < 1e-5 && !Props->KeyFrames.empty()) start = std::max(start, Props->KeyFrames[0]->Time);
  const double m = GetFPSMultiplier(), s = GetStartVideoTime(), d = GetDuration() / m;
  if (t < start) return s;
  if (t <= start + d) return m * (s / m + (t - start));
  return s + GetDuration();
}

double TQelVideo::VideoTimeNow() { return VideoTimeAt(Props->LastTime); }

void TQelVideo::UpdateTime(double time, bool recurse) {
  // LastTime counts from the slide's start while time does not, hence the sum. A new time means
  // another frame may be due.
  if (time != Props->LastTime + GetSlide()->BeginTime) ContentChanged = 1;
  inherited::UpdateTime(time, recurse);
}

// ---- drawing ----------------------------------------------------------------------------------------

T3DVector TQelVideo::AxisU() const { return Vector3D(Transform.U.X, Transform.U.Y, Transform.U.Z); }
T3DVector TQelVideo::AxisV() const { return Vector3D(Transform.V.X, Transform.V.Y, Transform.V.Z); }

// Picks the field for a moment within a frame's span. Auto becomes Wave for a progressive clip or
// no source, otherwise Bob with the field that comes first. Bob gives 1 and 2 for the two halves,
// in either order; Wave gives 0 throughout.
int32_t TQelVideo::FieldMode(bool firstHalf) const {
  uint8_t type = DeinterlaceType;
  if (type == dt_Auto) {
    const TVideoParams* p = Wrapper && Wrapper->Source ? &Wrapper->Source->Params : nullptr;
    type = !p || !p->Interlaced ? dt_Wave : p->TopFieldFirst ? dt_BobEven : dt_BobOdd;
  }
  switch (type) {
    case dt_Wave: return 0;
    case dt_BobEven: return firstHalf ? 1 : 2;
    case dt_BobOdd: return firstHalf ? 2 : 1;
    default: AssertFailed(std::string_view(), kUnitName, __LINE__);
  }
}

void TQelVideo::DrawAfterTransition() {
  if (Wrapper && GetDuration() > 0) {
    TQelSlide* slide = GetSlide();
    const double t = Props->LastTime;
    const double length = slide->GetTimeOrigin(SlideEnd) - slide->BeginTime;
    // An object's own video is kept within the slide's length, with a negative length taken as 0
    // because std::clamp needs ordered limits. A clip may run past the slide and is not limited.
    // Forced, so it replaces whatever an earlier prefetch asked for.
    Wrapper->Prefetch(VideoTimeAt(Clip ? t : std::clamp(t, 0.0, std::max(length, 0.0))), true);
  }
  inherited::DrawAfterTransition();
}

void TQelVideo::Draw(T3DDrawer* drawer) {
  if (UsesOpacity() && GetOpacity() == 0) {
    CacheDrawState(true);
    return;
  }
  // The frame is checked out even when the object is not shown, so that decoding keeps up.
  try {
    // A failure costs this object's picture alone: its cache state and its children still follow,
    // and a frame already taken waits in HeldFrame for DrawDone.
    DrawSelf(drawer);
  } catch (const std::exception&) {
  }
  CacheDrawState(false);
  for (TQelObject* child : Children) drawer->DrawItem(child);
}

void TQelVideo::DrawSelf(T3DDrawer* drawer) {
  const bool skip = !Active || !IsShownByHideMode() || Hidden || GetOpacity() == 0;
  const double now = VideoTimeNow();
  // Nothing to play: the placeholder is drawn if there is one, and no frame is taken.
  if (!Wrapper || !Wrapper->Extractor || GetDuration() <= 0) {
    if (!skip && ErrorImage) {
      TBitmapDrawParams params;
      params.Opacity = UsesOpacity() ? 100 : GetOpacity();
      params.Antialiased = Antialiased;
      drawer->DrawBitmap(ErrorImage.get(), Transform.Origin, {-AnchorOffset.X, -AnchorOffset.Y}, AxisU(),
                         AxisV(), params);
    }
    return;
  }
  // Must come before GetFrame: without images the pool can deliver nothing.
  AttachDrawer(drawer);
  if (!HeldFrame.Image) {
    // A still picture has no later frame to catch up in: the nearest decoded frame will not do.
    if (drawer->StillCapture) Wrapper->FetchNow(now);
    // Taken once until DrawDone, even if the object is drawn several times, so that one GetFrame
    // meets one ReleaseFrame. The copy holds its own image reference and remembers wanted and
    // actual frame for DrawDone.
    const TFrameSlot& held = Wrapper->GetFrame(now, DisplayRate);
    if (held.Image) HeldFrame = {Ref<TYUVImage>::Share(held.Image.get()), held.Wanted, held.FrameIndex};
  }
  if (skip) return;
  const float opacity = UsesOpacity() ? 100 : GetOpacity();
  UpdateShadow();
  DrawShadow(drawer, opacity);
  if (!HeldFrame.Image) return;

  double a = 0, b = 0;
  Wrapper->FrameTimes(HeldFrame.FrameIndex, a, b);
  // When the frame's centre lies after now, the first half of its span is showing, which selects
  // the field to draw first.
  const TVideoDrawParams params = FrameDrawParams(drawer, opacity, uint8_t(FieldMode((a + b) / 2 > now)));

  // The frame's source rectangle fills the object's rectangle inside the border, turned by the
  // clip's rotation (clockwise): ex and ey are the object-space steps of one frame pixel along the
  // frame's x and y, and the frame's top left lands on the corner the turn takes it to.
  const TFloatPoint size = GetSize();
  const bool border = BorderParams.EnableBorder;
  const double ax = AnchorOffset.X + (border ? BorderOffset.X : 0), ay = AnchorOffset.Y + (border ? BorderOffset.Y : 0);
  const double iw = size.X - (border ? 2 * BorderOffset.X : 0), ih = size.Y - (border ? 2 * BorderOffset.Y : 0);
  const double fw = SourceRect[2] - SourceRect[0], fh = SourceRect[3] - SourceRect[1];
  // Written as negations so that a NaN returns here too; each of the four is a divisor below.
  if (!(iw > 0) || !(ih > 0) || !(fw > 0) || !(fh > 0)) return;
  const double left = SourceRect[0], top = SourceRect[1];
  double ex[2], ey[2], px, py;
  switch (Rotation()) {
    // px and py are the frame point that falls on the object's origin. Stepping back from it, the
    // frame's top left lands at (ax + iw, ay), the top right corner. A 1920 x 1080 frame in a
    // 607.5 x 1080 area gets ex = (0, 0.5625) and ey = (-0.5625, 0).
    case 90:
      ex[0] = 0, ex[1] = ih / fw, ey[0] = -iw / fh, ey[1] = 0;
      px = left - ay * fw / ih, py = top + (ax + iw) * fh / iw;
      break;
    // Here the frame's top left lands on the bottom right corner.
    case 180:
      ex[0] = -iw / fw, ex[1] = 0, ey[0] = 0, ey[1] = -ih / fh;
      px = left + (ax + iw) * fw / iw, py = top + (ay + ih) * fh / ih;
      break;
    // Here it lands on the bottom left corner.
    case 270:
      ex[0] = 0, ex[1] = -ih / fw, ey[0] = iw / fh, ey[1] = 0;
      px = left + (ay + ih) * fw / ih, py = top - ax * fh / iw;
      break;
    // Also taken by angles that are no quarter turn. A frame 1920 wide in a 960 wide area steps by
    // 0.5, and an ax of 10 puts px 20 frame pixels left of the crop.
    default:
      ex[0] = iw / fw, ex[1] = 0, ey[0] = 0, ey[1] = ih / fh;
      px = left - ax * fw / iw, py = top - ay * fh / ih;
      break;
  }
  const T3DPoint& U = Transform.U;
  const T3DPoint& V = Transform.V;
  // Carries a step in the object's plane into 3D along its U and V axes.
  auto along = [&](const double e[2]) {
    return T3DVector{float(U.X * e[0] + V.X * e[1]), float(U.Y * e[0] + V.Y * e[1]), float(U.Z * e[0] + V.Z * e[1])};
  };
  const T3DVector u = along(ex), v = along(ey);
  const TFloatPoint origin{float(px), float(py)};
  // Drawn before the frame, which then covers the area inside the rim.
  if (BorderParams.EnableBorder) {
    drawer->DrawBorder(Transform.Origin, AxisU(), AxisV(), {-AnchorOffset.X, -AnchorOffset.Y}, BorderOffset,
                       size, OutBorderColor, params.Opacity, Antialiased != 0);
  }
  drawer->DrawVideoFrame(HeldFrame.Image.get(), Transform.Origin, origin, u, v, params);
}

TVideoDrawParams TQelVideo::FrameDrawParams(T3DDrawer* drawer, float opacity, uint8_t deinterlace) {
  TVideoDrawParams params;
  params.Opacity = opacity;
  params.Antialiased = Antialiased;
  params.Deinterlace = deinterlace;
  params.Crop = {SourceRect[0], SourceRect[1], SourceRect[2], SourceRect[3]};
  // The shader keys on the two chroma components of the key colour.
  params.ChromaKey = Chroma.ChromaEnable;
  params.KeyColor = {Chroma.Chromakey[1], Chroma.Chromakey[2]};
  params.KeyTolerance = Chroma.ChromaDelta;
  if (!HasMask()) GetMask(params.Mask, drawer);
  // Without key frames to grade by, the colour-management table is the grade, unless it changes
  // nothing: then the frame is drawn without a table.
  GetColorLookup();
  // A mask from key frames takes precedence over the table. ColorLookupIdentity is settled by the
  // GetColorLookup call just above, so it must not be read before it.
  if (!params.Mask.Texture1 && drawer->Screen && !ColorLookupIdentity) {
    if (!OwnGrade) OwnGrade = MakeRef<TColorGradeWrapper>(nullptr);
    OwnGrade->Update(drawer->Screen, fk_Color, GetColorLookup());
    params.Mask = {0, OwnGrade->Texture.get(), OwnGrade->Texture.get(), 1};
  }
  return params;
}

void TQelVideo::AttachDrawer(T3DDrawer* drawer) {
  // Tested before building the draw parameters, which would otherwise be worked out for nothing on
  // each call after the first.
  if (!Wrapper || Wrapper->DrawerAttached || !Wrapper->Extractor || !drawer) return;
  // The clip's draw is warmed as its frames will be drawn: a software GPU then builds its code
  // now, before the slide shows, and not in the clip's first frame.
  const TVideoDrawParams warm = FrameDrawParams(drawer, 100, uint8_t(FieldMode(true)));
  Wrapper->AttachDrawer(drawer, NeedsPlanes(), &warm);
}

void TQelVideo::UpdateShadow() {
  if (!ShadowEnabled || !(Size.X > 0) || !(Size.Y > 0)) return;
  TQelSlideHost* host = GetHost();
  if (!host) return;
  TShadowParams& p = ShadowParams;
  p.SetGradientFrom(255);
  p.SetGradientTo(255);
  p.SetGradientMode(8);
  // The shadow's rectangle is the area inside the border; the border itself enters as the margins.
  p.SetRect(0, 0, Size.X - 2 * BorderOffset.X, Size.Y - 2 * BorderOffset.Y);
  p.SetMipLevel(0);
  p.SetMargins(BorderOffset.X, BorderOffset.Y);
  // The border's rim casts as much shadow as the border covers.
  p.SetFillAlpha(uint8_t(BorderParams.BorderColor >> 24));
  p.Is3D = Shadow3D;
  // A matching shadow is kept, and Is3D is copied over without making the picture again.
  if (Shadow && Shadow->Matches(p)) {
    Shadow->Params.Is3D = p.Is3D;
    return;
  }
  // The player has no background picture queue: the shadow is made here, at once.
  Shadow = CreateRectShadow(p, host->Accessor());
}

void TQelVideo::DrawShadow(T3DDrawer* drawer, float opacity) {
  if (!ShadowEnabled || !Shadow) return;
  T3DPoint c[4];
  GetCorners(c, 3, 0);
  // The corners next to c[0] give the shadow its two edge vectors, so it follows the object's turn
  // and tilt.
  const T3DVector u{c[1].X - c[0].X, c[1].Y - c[0].Y, c[1].Z - c[0].Z};
  const T3DVector v{c[3].X - c[0].X, c[3].Y - c[0].Y, c[3].Z - c[0].Z};
  // The distance is a share of the whole rectangle's size, the border's rim included.
  const TShadowParams& sp = Shadow->Params;
  // The geometric mean of the outer width and height: 400 x 100 gives 200.
  Shadow->DistanceBase =
      std::sqrt((sp.Right - sp.Left + 2 * sp.MarginX) * (sp.Bottom - sp.Top + 2 * sp.MarginY));
  Shadow->Draw(drawer, c[0], {0, 0}, u, v, ShadowDistance, ShadowAngle, opacity * ShadowOpacity / 100,
               OutputShadowColor);
}

void TQelVideo::PreloadTextures(T3DDrawer* drawer) {
  UpdateShadow();
  if (Shadow && drawer) Shadow->Preload(drawer);
  inherited::PreloadTextures(drawer);
}

void TQelVideo::DrawDone() {
  if (HeldFrame.Image && Wrapper) {
    // The permitted distance is the clip's frames per display frame, rounded up: 25 a second shown
    // at 60 allows 1, 60 a second shown at 30 allows 2.
    const TVideoParams& p = Wrapper->Extractor ? Wrapper->Extractor->Params() : Wrapper->Source->Params;
    // A frame too far from the wanted one is drawn again once a nearer one is decoded.
    if (std::llabs(int64_t(HeldFrame.FrameIndex) - HeldFrame.Wanted) > int64_t(std::ceil(p.FrameRate / DisplayRate)))
      ContentChanged = 1;
    Wrapper->ReleaseFrame();
  }
  HeldFrame = {};
  inherited::DrawDone();
}

int32_t TQelVideo::GetReadiness(T3DDrawer* drawer, double time) {
  int32_t own = 0;
  if (Wrapper) {
    // Attached here as well, since without images the requests made by Readiness could never be
    // met and the answer would stay 0.
    AttachDrawer(drawer);
    TQelSlide* slide = GetSlide();
    // A clip shorter than 10 ms, or a shared clip asked about a time outside the slide, counts as
    // ready and holds nothing up.
    if (GetDuration() < 10)
      own = 2;
    else if (Clip && (time < 0 || time > slide->GetTimeOrigin(SlideEnd) - slide->BeginTime))
      own = 2;
    else
      own = Wrapper->Readiness(VideoTimeAt(time));
  }
  return CombineReadiness(own, inherited::GetReadiness(drawer, time));
}

void TQelVideo::PrepareDrawing(T3DDrawer* drawer) {
  AttachDrawer(drawer);
  inherited::PrepareDrawing(drawer);
}

TSysBitmap* TQelVideo::GetColorLookup() {
  const bool alpha = Wrapper && Wrapper->Source && Wrapper->Source->Params.HasAlpha;
  // Made on first use and again when the source changes between having alpha and not. The identity
  // flag is worked out with it, so the two stay in step.
  if (!ColorLookup || ColorLookupAlpha != alpha) {
    ColorLookupAlpha = alpha;
    ColorLookup = GetOutputColorLattice(alpha, GetHost() ? GetHost()->OutputProfile.get() : nullptr);
    ColorLookupIdentity = ColorLookup && IsIdentityLattice(*ColorLookup);
  }
  return ColorLookup.get();
}

// Keying and Bob work on the separate planes. One half is enough to ask about: Bob gives a nonzero
// mode for both, Wave for neither.
bool TQelVideo::NeedsPlanes() { return Chroma.ChromaEnable || FieldMode(true) != 0; }

void TQelVideo::Dispose() {
  // First, because it hands the held frame back to the wrapper and may remove the wrapper from the
  // host.
  ReleaseWrapper();
  ErrorImage.reset();
  Shadow.reset();
  ColorLookup.reset();
  OwnGrade.reset();
  inherited::Dispose();
}

// ---- registration -----------------------------------------------------------------------------------

namespace {

// Makes video objects and leaves other types to the factory installed before; null when there is
// none.
TQelObject* VideoFactory(TQelObjectType type, TQelObject* parent, TQelObjectProps& props) {
  if (type == qot_Video) return TQelObject::Create<TQelVideo>(parent, props);
  return g_previousFactory ? g_previousFactory(type, parent, props) : nullptr;
}

// Exactly a video object with a number: its file and, once open, its frame size.
bool AnswerVideo(TQelObject* object, UString& name, TPoint& size) {
  // Compares the exact class, so an object of a derived class is not answered here. The size is
  // left untouched while no source is open.
  auto* video = object && &object->GetClassInfo() == &TQelVideo::StaticClassInfo() ? static_cast<TQelVideo*>(object)
                                                                                    : nullptr;
  if (!video || video->ImageIndex == kNoImageIndex) return false;
  name = video->GetFileName();
  if (video->Wrapper && video->Wrapper->Source) size = video->Wrapper->FrameSize();
  return true;
}

TQelObject* VideoFindFirst(TQelObject* object, UString& name, TPoint& size) {
  if (AnswerVideo(object, name, size)) return object;
  return g_previousFindFirst ? g_previousFindFirst(object, name, size) : nullptr;
}

// Like VideoFindFirst, but the number has to match too; anything else goes down the chain.
TQelObject* VideoFind(TQelObject* object, int32_t index, UString& name, TPoint& size) {
  auto* video = As<TQelVideo>(object);
  if (video && video->ImageIndex == index && AnswerVideo(object, name, size)) return object;
  return g_previousFind ? g_previousFind(object, index, name, size) : nullptr;
}

}  // namespace

// Call it once: a second call would store these functions as their own predecessors, and passing a
// request on would never end.
void QelVideoObjectInit() {
  g_previousFactory = std::exchange(ObjectFactory, &VideoFactory);
  g_previousFindFirst = std::exchange(FindFirstMainImage, &VideoFindFirst);
  g_previousFind = std::exchange(FindMainImage, &VideoFind);
}

// Each hook is restored only while it is still the one installed here. A handler added later stays
// in place and may go on calling these functions.
void QelVideoObjectDone() {
  if (ObjectFactory == &VideoFactory) ObjectFactory = g_previousFactory;
  if (FindFirstMainImage == &VideoFindFirst) FindFirstMainImage = g_previousFindFirst;
  if (FindMainImage == &VideoFind) FindMainImage = g_previousFind;
}

}  // namespace qel
