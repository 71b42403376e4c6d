// The objects of a slide: the base every frame, box, image, text, button, video clip, view port
// and mask derives from, its layout into slide space, hit testing, and the object factory that
// turns a properties record of a slide section into its object.
//
// Thread rules: a tree is built and loaded on the thread that produces its slide, and afterwards
// updated, laid out, drawn and hit-tested only on the UI thread; no object takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "effects/kvQelEffect.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvColorUtils.h"
#include "render3d/DrawManager3D3.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/ShadowGenerator2.h"
#include "slides/kvQelObjectProps.h"
#include "text/kvTextImageTasks.h"

namespace qel {

class TQelObject;
class TQelSlide;
struct TQelActionInfo;
class TQelSlideHost;

// ---- geometry helpers ---------------------------------------------------------------------------

// Row-major 3 x 3.
using TMatrix3 = float[3][3];
void MatrixMultiply3(TMatrix3& out, const TMatrix3& a, const TMatrix3& b);
T3DPoint VectorTimesMatrix3(const T3DPoint& v, const TMatrix3& m);
// min(outer.X / inner.X, outer.Y / inner.Y); 0 when a component of inner is 0.
double FitScale(const TFloatPoint& outer, const TFloatPoint& inner);
// 0 not ready, 1 partly, 2 ready.
int32_t CombineReadiness(int32_t a, int32_t b);
// v divided by its length; zero when the length is 0.000001 or less.
T3DPoint Normalize3D(const T3DPoint& v);

// The depth scale of the drawing manager's camera: tan 30°.
constexpr double kDepthScale = 0.5773502691896258;

enum TFitMode : uint8_t { fm_None = 0, fm_PlaceInto = 1, fm_Cover = 2 };
enum TPlaceMode : uint8_t { pm_Absolute = 0, pm_Percent = 1 };

// ---- the object base ----------------------------------------------------------------------------

// The evaluated values of an object's properties record.
class TQelParams : public TDrawItem {
  QEL_CLASS(TQelParams, TDrawItem)

 public:
  float Value(int32_t row) const { return Props->Values[row]; }
  float Opacity() const { return Value(0); }
  TFloatPoint Pos() const { return {Value(1), Value(2)}; }
  float PosZ() const { return Value(3); }
  float ScaleX() const { return Value(4); }
  float ScaleY() const { return Value(5); }
  float Angle() const { return Value(6); }
  float AngleX() const { return Value(7); }
  float AngleY() const { return Value(8); }
  TFloatPoint Center() const { return {Value(9), Value(10)}; }
  float BlurValue() const { return Value(11); }
  float FrameS() const { return Value(14); }
  float FrameX() const { return Value(15); }
  float FrameY() const { return Value(16); }

  float GetOpacity() override { return Opacity(); }
  virtual void UpdateLayout(bool recurse) = 0;
  virtual double GetTimeOrigin(TKeyFrameOrigin origin) = 0;

  TQelObjectProps* Props = nullptr;  // not owned
};

// Whether a key frame around the cursor carries a colour-filter chain: prev alone at a fraction of
// 0 or less, next alone at 1 or more, either in between.
bool ColorFiltersActive(const TQelObjectProps& props, const TGroupCursor& cursor);

// Props that already have an object take no second one.
void AssertPropsFree(const TQelObjectProps& props, int line);

// Asks whether a hit object counts (the slide's mouse handling passes one that skips objects
// transparent for clicks).
using THitFilter = bool (*)(void* data, TQelObject* object);

class TQelObject : public TQelParams {
  QEL_CLASS(TQelObject, TQelParams)

 public:
  TQelObject(TQelObject* parent, TQelObjectProps* props);

  // A new object of class T for props, appended to the parent's children. The props hold the
  // object's one reference; the answer is borrowed from them.
  template <class T>
  static T* Create(TQelObject* parent, TQelObjectProps& props) {
    AssertPropsFree(props, __LINE__);
    Ref<T> made = MakeRef<T>(parent, &props);
    T* object = made.get();
    props.Object = std::move(made);
    object->InitDefaults();
    return object;
  }

  void AddChild(TQelObject* child);
  void RemoveChild(TQelObject* child);
  int32_t ChildCount() const { return int32_t(Children.size()); }
  TQelObject* GetChild(int32_t index) const {
    return index >= 0 && index < ChildCount() ? Children[size_t(index)] : nullptr;
  }
  int32_t IndexInParent() const;
  UString GetGUID() const { return Props->GUID.ToUnicode(); }
  void SetSize(float width, float height) { Size = {width, height}; }
  void SetShadowEnable(bool value);
  void SetShadowDistance(float value);
  void SetShadowAngle(double value);
  void SetTreeNode(bool value) { TreeNode = value; }
  double StartTime() { return GetTimeOrigin(SlideBegin) + Props->GetDeltaTime(0); }
  double EndTime() { return GetTimeOrigin(SlideEnd) - Props->GetDeltaTime(1); }
  void BaseInitDefaults() {}
  bool IsShownByHideMode();

  // ---- drawing-manager operations ----
  bool NeedsRedraw() override;
  float GetBlur() override;
  float GetOpacity() override;
  bool UsesOpacity() override { return NestedOpacity && (!Children.empty() || ShadowEnabled); }
  int32_t GetBlurMode() override { return BlurMode; }
  double GetBokeh() override { return Value(13) / 100.0; }
  double GetBlurDirection() override { return Value(12) * 0.017453292519943295; }
  // The group of the object and its children gets the object's colour grade.
  bool HasMask() override { return NestedColorisation && (!Children.empty() || ShadowEnabled); }
  // The colour grade of the key frames around the Color group's time (pictures draw through it).
  void GetMask(TDrawMaskInfo& mask, T3DDrawer* drawer) override;
  // An image's colour-management table; nil in the base.
  virtual TSysBitmap* GetColorLookup() { return nullptr; }
  void DrawDone() override;
  void Draw(T3DDrawer* drawer) override;
  void DrawAfterTransition() override;

  // ---- object operations ----
  void UpdateLayout(bool recurse) override;
  double GetTimeOrigin(TKeyFrameOrigin origin) override;
  virtual TFloatPoint GetParentSize();
  // The factor the layout scales the object's size by before its Scale group: its fit into the
  // parent by FitMode.
  virtual double LayoutFitScale(const TFloatPoint& parent);
  virtual const T3DBasis& GetParentTransform();
  virtual bool HitTest(const TFloatPoint& point, float& x, float& y);
  virtual void DrawSelf(T3DDrawer* drawer) { (void)drawer; }
  virtual void BuildChildren();
  virtual void ReadParams();
  virtual void Load(bool reuse);
  virtual void UpdateTime(double time, bool recurse);
  virtual void InitDefaults() {}
  virtual TFloatPoint GetImageSize() { return {0, 0}; }
  virtual void SetPressed(bool value) { Pressed = value; }
  virtual TQelSlideHost* GetHost();
  virtual TQelSlide* GetSlide();
  virtual bool QueryHost();
  virtual TFloatPoint GetSize() { return Size; }
  virtual void PreloadTextures(T3DDrawer* drawer);
  // The part of the first draw that must run on the drawing thread, done there as the slide joins
  // the engine's slides, before it shows: a clip's images made and their draw prepared. Walks the
  // children.
  virtual void PrepareDrawing(T3DDrawer* drawer);
  virtual int32_t GetReadiness(T3DDrawer* drawer, double time);
  virtual TQelObject* FindObjectAt(float x, float y, TFloatPoint& local, THitFilter filter, void* data);
  virtual TQelObject* PointToLocal(float x, float y, TFloatPoint& local, bool deep);
  virtual void UpdateAll(double time, bool recurse);
  virtual void CacheDrawState(bool recurse);
  // Whether the colour filters stand differently from the frame last drawn: an object whose only
  // animation is a filter blending in or out must still ask for its frames.
  bool ColorStateChanged() const;
  // Whether the object is one of the picture types whose Frame group zooms and pans its picture.
  virtual bool PlacesPicture() { return false; }
  // The layout's picture step: a picture type's source rectangle and native size from a copy of
  // its border record zoomed and panned by the Frame group.
  virtual void PlacePicture();

  // ---- corners and display sizes ----
  // The rectangle's corners in slide space, each moved outwards by expand along the axes.
  void GetCorners(T3DPoint* points, int32_t last, float expand);
  void GetScreenCorners(TFloatPoint* points, int32_t last, float expand);
  void ResetPixelSizes();
  void AccumulatePixelSize();
  void ApplyPixelSizes(bool live, bool& changed);
  // A text hears that its raster size changed.
  virtual void PixelSizeChanged() {}

  std::vector<TQelObject*> Children;  // owned through their props' links
  TByteString Name;
  uint8_t TranspForClick = 0;
  UString Action;
  uint8_t ShadowEnabled = 0;
  float ShadowDistance = 1.5f;
  double ShadowAngle = 45;
  TFColor ShadowColor{0, 0, 0};
  float ShadowOpacity = 59;
  double LargestWidth = 0, LargestHeight = 0, NearestDepth = 1000000;
  double SinCos[6] = {0, 1, 0, 1, 0, 1};  // sin X, cos X, sin Y, cos Y, sin Z, cos Z
  double EffScaleX = 0, EffScaleY = 0;
  TFloatPoint RequiredPixelSize{0, 0};
  uint8_t HideWhenFacing = 0, HideWhenTurnedAway = 0, ChildrenInvisible = 0, TreeNode = 1;
  uint8_t Splitter = 0;
  int32_t BlurMode = 0;
  TMatrix3 World = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TFloatPoint Size{0, 0};
  float ShadowSize = 16;
  int32_t ShadowSpreadIndex = 0;
  uint8_t Shadow3D = 0;
  TFColor OutputShadowColor{0, 0, 0};
  // What the drop shadow is made from; its size and contour as read, the rest filled by the
  // object that casts the shadow.
  TShadowParams ShadowParams;
  TQelObject* Parent = nullptr;  // not owned
  TFloatPoint AnchorOffset{0, 0};
  uint8_t Active = 0;
  float CachedOpacity = 0, CachedBlur = 0;
  float CachedSourceRect[4] = {0, 0, 0, 0};
  // The Color cursor as last drawn: its fraction and previous key frame, and whether a filter
  // chain was in play.
  double CachedColorFraction = 0;
  int32_t CachedColorIndex = 0;
  uint8_t CachedColorFiltersActive = 0;
  float SourceRect[4] = {0, 0, 0, 0};
  // A picture's border, crop and aspect as they stand, and the copy the Frame group works on.
  TBorderParams BorderParams, FrameBorderParams;
  // The border colour in the host's output profile.
  uint32_t OutBorderColor = 0xFFFFFFFF;
  TFloatPoint BorderOffset{0, 0};
  // The size a scale of 100 % shows.
  TFloatPoint NativeSize{0, 0};
  T3DBasis Transform{};
  uint8_t Pressed = 0;
  uint8_t TransformValid = 0;
  uint8_t Hidden = 0;
  uint8_t NestedOpacity = 0, NestedColorisation = 0;
  // One per key frame, made when a chain or a lookup first needs it.
  std::vector<Ref<TColorGradeWrapper>> GradeWrappers;
  uint8_t FitMode = fm_PlaceInto, PosMode = pm_Percent, CenterMode = pm_Percent;

 protected:
  void Dispose() override;
};

// A slide's background: 0 solid colour, 1 and 2 two-colour gradients (box gradient modes 6 and
// 5), 3 a tiled picture.
struct TSlideBackground {
  uint8_t Style = 0;
  UString Picture;
  float Size = 100;
  TFColor Color1{0, 0, 0}, Color2{0, 0, 0};
  // Converted to the host's output profile; copies while colour management is off.
  TFColor OutColor1{0, 0, 0}, OutColor2{0, 0, 0};
};

// The root object of one slide: its host, its place on the show's time line, its background and
// the slide-level operations the player and the transition code call.
class TQelSlide : public TQelObject {
  QEL_CLASS(TQelSlide, TQelObject)

 public:
  // A nil host is an assertion. The slide owns its root props; they hold no link back to it.
  TQelSlide(TQelSlideHost* host, int32_t number, TRefObject* creator);

  using TQelObject::Load;
  // Reads the slide from its section; index is 0-based (slide 1 of the show is 0).
  void Load(TIniList* main, TIniList* section, TIniList* times, int32_t index, double prevEffect,
            double nextEffect, bool keepTimes);
  // The same over private copies of the three sections (replacing older copies), for sections
  // that may change or go while the slide lives.
  void Load(TIniList* main, TIniList* section, TIniList* times, bool copySections, int32_t index,
            double prevEffect, double nextEffect, bool keepTimes);
  virtual float GetSlideOpacity() { return 100; }
  double GetTimeOrigin(TKeyFrameOrigin origin) override;
  TFloatPoint GetParentSize() override { return Size; }
  const T3DBasis& GetParentTransform() override;
  bool HitTest(const TFloatPoint&, float&, float&) override { return false; }
  TQelSlide* GetSlide() override { return this; }
  TQelSlideHost* GetHost() override { return Host; }
  void UpdateTime(double time, bool recurse) override;
  void UpdateAll(double time, bool recurse) override;
  void UpdateLayout(bool recurse) override;
  void Draw(T3DDrawer* drawer) override;
  // Once per drawer: the layout, the background picture's texture and the objects' textures.
  void PreloadTextures(T3DDrawer* drawer) override;
  T3DPoint CameraPoint() const { return {Size.X / 2, Size.Y / 2, -Size.Y}; }

  // The largest display size of every object over the slide's key frames.
  void MeasurePixelSizes(bool live);
  // Background b's picture and its tile size in slide units; nil when b has none.
  Ref<TImage> BackgroundPicture(const TSlideBackground& b, TFloatPoint& tile);
  Ref<TImage> BackgroundPicture(TFloatPoint& tile) { return BackgroundPicture(BackgroundA, tile); }
  // Background object list A := slide a's children before its first splitter; B from b.
  void SetBackgroundObjects(TQelSlide* a, TQelSlide* b);
  // Colours of the show converted for this slide's host (copies while management is off).
  void ConvertColor(TFColor& out, const TFColor& in);
  // Background A's fields for the transition code; each marks the slide changed only when the
  // value differs, and the colours are converted as when the slide is read.
  void SetBackgroundStyle(uint8_t style);
  void SetBackgroundColor1(const TFColor& c);
  void SetBackgroundColor2(const TFColor& c);
  void SetBackgroundPicture(const UString& name);
  void SetBackgroundSize(float percent);
  // Background B, laid over A at the weight (0 none, 1 all of it).
  void SetBackgroundB(float weight, uint8_t style, const TFColor& c1, const TFColor& c2, const UString& picture,
                      float size);
  // Background A from the slide section, or from the show's "opt_" keys when it has none.
  void ReadBackground(TIniList* main, TIniList* section);
  // A slide of the show used as the transition into this one: its filter made and its pictures
  // preloaded ahead of the transition.
  void PrepareSlideTransition(T3DDrawer* drawer);

  TQelSlideHost* Host = nullptr;  // not owned
  // The slide producer that made the slide; not owned.
  TRefObject* Creator = nullptr;
  // The producer numbers slides by pass, so every slide of a pass has the same number.
  int32_t SlideNumber = 0;
  // This slide's own among every slide made in the process: what belongs to one slide alone
  // (the decoders its video objects share) is found by it.
  const uint64_t Serial;
  int32_t SlideIndex = 0;
  double LocalTime = 0;
  uint8_t Measured = 0;
  uint8_t UpdateGuard = 0;
  double LastUpdateAllTime = -1e300;
  TSlideBackground BackgroundA, BackgroundB;
  float BackgroundBWeight = 0;
  std::vector<TQelObject*> BackgroundObjectsA, BackgroundObjectsB;  // objects of other slides
  TFloatPoint DisplaySize{0, 0};
  double BeginTime = 0, EndTime = 0, PrevEffectDuration = 0, NextEffectDuration = 0;
  // Set while the slide plays as another slide's transition effect.
  uint8_t InEffect = 0;
  // The transition into the slide, given by the slide producer.
  Ref<TQelFilter> Transition;
  // Called after the background, before the objects.
  std::function<void(TQelSlide* slide, T3DDrawer* drawer)> DrawHook;

 protected:
  void Dispose() override;

 private:
  void DrawBackground(T3DDrawer* drawer, const TSlideBackground& b, const TFloatPoint corners[4], int32_t alpha);
  // The view that draws an object of the slide owner centred in this slide.
  TViewSettings CentredView(const TViewSettings& view, const TQelSlide* owner) const;
  void ConvertColor2(TSlideBackground& b);

  Ref<TQelObjectProps> OwnProps;
  // The sections read when loading was asked to copy them; they outlive the props.
  Ref<TIniList> MainCopy, SectionCopy, TimesCopy;
  // Only compared: the drawer whose textures the last preload made.
  T3DDrawer* PreloadedDrawer = nullptr;
  T3DBasis CentreFrame{};
  // At most two pictures, the newest last.
  std::vector<std::pair<UString, Ref<TImage>>> BackgroundCache;
};

// Kinds of SlideMouseEvent.
enum TSlideMouseKind : int32_t { smk_Move = 0, smk_Down = 1, smk_Up = 2 };
// The held-button state under which a slide still answers the pointer (a mouse button held).
constexpr uint32_t kSlideMouseHeld = 16;

// The pointer at (x, y) in slide units over the slide's objects: the object under it (skipping
// those transparent for clicks), nil when there is none or the slide does not answer (no slide,
// not enabled, or buttons other than none or the held flag). A press and a release on the same
// object give its parsed "Action" as the out action; a release alone gives none. Button 1 is the
// left button. Every text goes back to its normal look first; a text with an action under the
// pointer then takes its hover look, or its pressed one while the button is held.
TQelObject* SlideMouseEvent(TQelSlide* slide, uint32_t buttons, float x, float y, int32_t button, int32_t kind,
                            TQelActionInfo& action, bool enabled);

// The object's "Size" key (two strict integers, 0 where missing); the show's screen size stands
// for the slide's current size, so such an object follows the slide whatever size it is shown at.
TFloatPoint ReadObjectSize(TQelObject& object);

// ---- the factory --------------------------------------------------------------------------------

// Makes the object for a record of the given type code under parent; nil for a code no class
// handles. A later unit installs its own and calls the one it replaced for other codes.
using TObjectFactory = TQelObject* (*)(TQelObjectType type, TQelObject* parent, TQelObjectProps& props);
extern TObjectFactory ObjectFactory;
// The classes of each code, registered by the units that build them (a later unit fills its
// slot before the factory runs); an empty slot makes nothing.
using TObjectMaker = TQelObject* (*)(TQelObject* parent, TQelObjectProps& props);
extern TObjectMaker ObjectMakers[12];
TQelObject* BaseObjectFactory(TQelObjectType type, TQelObject* parent, TQelObjectProps& props);

// The numbered main picture of a subtree (the text macros show its name and size): the object,
// with its picture's name and pixel size (size untouched while nothing is loaded); nil when the
// subtree has none. FindMainImage asks for one number, FindFirstMainImage takes the first met.
// A later unit (video) installs its own and calls the one it replaced.
using TFindFirstMainImage = TQelObject* (*)(TQelObject* object, UString& name, TPoint& size);
using TFindMainImage = TQelObject* (*)(TQelObject* object, int32_t index, UString& name, TPoint& size);
extern TFindFirstMainImage FindFirstMainImage;
extern TFindMainImage FindMainImage;
// The versions of plain images, installed by the object unit's start.
TQelObject* BaseFindFirstMainImage(TQelObject* object, UString& name, TPoint& size);
TQelObject* BaseFindMainImage(TQelObject* object, int32_t index, UString& name, TPoint& size);

void QelObjectsInit();

}  // namespace qel
