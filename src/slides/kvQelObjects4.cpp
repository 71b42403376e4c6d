/*
 * Carries one slide object through its life in a tree of such objects. Loading reads the keys of
 * its properties record and makes or re-links the children. Each frame then evaluates the record
 * at a time, lays the tree out from parent to child in slide space, and draws it, after which the
 * drawn state is cached. Layout compares new values with that cache to decide whether the object
 * needs another frame, so the order is time, layout, draw. Hit testing and display-size measuring
 * work from the transform and anchor that layout left behind. Object creation goes through
 * replaceable factory hooks.
 */
#include "slides/kvQelObjects4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/zuExceptions.h"
#include "render3d/Dev3DApp2.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelValues.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelObjects4";

// Built once and returned by reference, since GetParentTransform hands out references that must
// outlive the call.
const T3DBasis& IdentityBasis() {
  static const T3DBasis basis = [] {
    T3DBasis b{};
    b.Init({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    return b;
  }();
  return basis;
}

// Compares bits rather than values, so an unchanged NaN counts as equal; 0 against -0 counts as a
// change, which costs one extra redraw.
bool SameRect(const float a[4], const float b[4]) { return std::memcmp(a, b, 4 * sizeof(float)) == 0; }
}  // namespace

// ---- geometry helpers ---------------------------------------------------------------------------

void MatrixMultiply3(TMatrix3& out, const TMatrix3& a, const TMatrix3& b) {
  // The product is built in a local first, so out may be the same matrix as a or b.
  TMatrix3 r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  std::memcpy(out, r, sizeof r);
}

// The vector is a row on the left, so in a product a * b the matrix a acts first and b second.
// UpdateLayout relies on this when it multiplies its own matrix by the parent's.
T3DPoint VectorTimesMatrix3(const T3DPoint& v, const TMatrix3& m) {
  return {v.X * m[0][0] + v.Y * m[1][0] + v.Z * m[2][0], v.X * m[0][1] + v.Y * m[1][1] + v.Z * m[2][1],
          v.X * m[0][2] + v.Y * m[1][2] + v.Z * m[2][2]};
}

// An outer of 800 x 600 and an inner of 400 x 200 give min(2, 3) = 2, the largest scale at which
// inner still fits.
double FitScale(const TFloatPoint& outer, const TFloatPoint& inner) {
  if (inner.X == 0 || inner.Y == 0) return 0;
  return std::min(double(outer.X) / inner.X, double(outer.Y) / inner.Y);
}

// 0 wins over everything and 2 needs both sides at 2, so 2 with 1 gives 1. That makes 2 the
// neutral start value for a fold over children.
int32_t CombineReadiness(int32_t a, int32_t b) {
  if (a == 0 || b == 0) return 0;
  return a == 2 && b == 2 ? 2 : 1;
}

T3DPoint Normalize3D(const T3DPoint& v) {
  const double len = std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z);
  if (len <= 0.000001) return {0, 0, 0};
  return {float(v.X / len), float(v.Y / len), float(v.Z / len)};
}

void AssertPropsFree(const TQelObjectProps& props, int line) {
  if (props.Object) AssertFailed(std::string_view(), kUnitName, line);
}

// ---- construction and ownership -----------------------------------------------------------------

TQelObject::TQelObject(TQelObject* parent, TQelObjectProps* props) {
  // Only the parent's list learns of the object here; the owning link in the props is set by
  // Create once construction is done.
  Props = props;
  Parent = parent;
  if (parent) parent->AddChild(this);
}

void TQelObject::AddChild(TQelObject* child) { Children.push_back(child); }

// A child that is not listed is ignored.
void TQelObject::RemoveChild(TQelObject* child) {
  auto it = std::find(Children.begin(), Children.end(), child);
  if (it != Children.end()) Children.erase(it);
}

// Gives -1 both for a root and for an object its parent no longer lists.
int32_t TQelObject::IndexInParent() const {
  if (!Parent) return -1;
  auto it = std::find(Parent->Children.begin(), Parent->Children.end(), this);
  return it == Parent->Children.end() ? -1 : int32_t(it - Parent->Children.begin());
}

void TQelObject::Dispose() {
  // Whichever goes first, the props' link or the parent, ends the object: the link is the one
  // reference, the parent's list only names it.
  if (Props && Props->Object.get() == this) Props->Object.Detach();
  // The list is moved out first, so nothing that runs while children are released can change the
  // vector being walked.
  std::vector<TQelObject*> children = std::move(Children);
  Children.clear();
  for (TQelObject* child : children) {
    // Cleared before the link is dropped, so a child that is disposed here does not call back into
    // this object's RemoveChild.
    child->Parent = nullptr;
    if (child->Props && child->Props->Object.get() == child) child->Props->Object.reset();
  }
  if (Parent) Parent->RemoveChild(this);
  Parent = nullptr;
  inherited::Dispose();
}

// Like the other shadow setters, marks the object changed only when the value differs, so reading
// the same keys again asks for no redraw.
void TQelObject::SetShadowEnable(bool value) {
  if (ShadowEnabled == uint8_t(value)) return;
  ShadowEnabled = value;
  Changed = 1;
}

void TQelObject::SetShadowDistance(float value) {
  if (ShadowDistance == value) return;
  ShadowDistance = value;
  Changed = 1;
}

void TQelObject::SetShadowAngle(double value) {
  if (ShadowAngle == value) return;
  ShadowAngle = value;
  Changed = 1;
}

// ---- reading ------------------------------------------------------------------------------------

void TQelObject::ReadParams() {
  // Needs Props set and a TQelSlide at the root of the tree, because converting the shadow colour
  // goes through GetSlide.
  Name = Props->Name;
  TQelObjectProps& p = *Props;
  FitMode = uint8_t(TIniItem::GetEnum(p.FindKey(u"FitMode"), {u"None", u"PlaceInto", u"Cover"}, true, fm_PlaceInto));
  PosMode = uint8_t(TIniItem::GetEnum(p.FindKey(u"PosMode"), {u"Absolute", u"Percent"}, true, pm_Percent));
  CenterMode = uint8_t(TIniItem::GetEnum(p.FindKey(u"CenterMode"), {u"Absolute", u"Percent"}, true, pm_Percent));
  TranspForClick = TIniItem::GetBool(p.FindKey(u"TranspForClick"), false);
  TreeNode = TIniItem::GetBool(p.FindKey(u"TreeNode"), true);
  NestedOpacity = TIniItem::GetBool(p.FindKey(u"NestedOpacity"), false);
  NestedColorisation = TIniItem::GetBool(p.FindKey(u"NestedColorisation"), false);
  BlurMode = TIniItem::GetInt(p.FindKey(u"BlurMode"), 0);
  // Text casts a shadow unless its keys say otherwise; other classes need ShadowEnable set.
  const bool isText = std::strcmp(ClassName(), "TQelText") == 0;
  SetShadowEnable(TIniItem::GetBool(p.FindKey(u"ShadowEnable"), isText));
  ShadowSize = float(TIniItem::GetFloat(p.FindKey(u"ShadowSize"), 16));
  ReadIniFColor(ShadowColor, p.FindKey(u"ShadowColor"), TFColor{0, 0, 0});
  // The plain copy is the result for an object without a shadow; the conversion runs only after
  // ShadowEnabled has been read above.
  OutputShadowColor = ShadowColor;
  if (ShadowEnabled) GetSlide()->ConvertColor(OutputShadowColor, ShadowColor);
  ShadowOpacity = float(TIniItem::GetFloat(p.FindKey(u"ShadowOpacity"), 59));
  SetShadowDistance(float(TIniItem::GetFloat(p.FindKey(u"ShadowDistance"), 1.5)));
  SetShadowAngle(TIniItem::GetFloat(p.FindKey(u"ShadowAngle"), 45));
  ShadowSpreadIndex = TIniItem::GetInt(p.FindKey(u"ShadowSpreadIndex"), 0);
  ShadowParams.SetSize(ShadowSize);
  ShadowParams.SetContour(ShadowSpreadIndex);
  Shadow3D = TIniItem::GetBool(p.FindKey(u"3DShadow"), false);
  // 1 hides the object when turned away, 2 when facing, and 3 sets both flags. For 2 the low bit
  // is clear, so only HideWhenFacing is set.
  const int32_t hide = TIniItem::GetInt(p.FindKey(u"HideMode"), 0);
  HideWhenFacing = hide > 1;
  HideWhenTurnedAway = (hide & 1) != 0;
  ChildrenInvisible = TIniItem::GetBool(p.FindKey(u"ChildInvis"), false);
  Action = p.ReadString(u"Action", u"");
}

void TQelObject::BuildChildren() {
  // The list is rebuilt in the order of the records. That order matters later: Draw walks it
  // forwards and FindObjectAt backwards.
  Children.clear();
  for (const Ref<TQelObjectProps>& child : Props->Children) {
    QEL_ASSERT(child, "");
    // A record that already has an object keeps it: the object is re-linked to this parent and
    // reloaded. It needs AddChild here, whereas a new object is appended by the TQelObject
    // constructor and would be listed twice. A record for which the factory gives nil is skipped.
    if (child->Object) {
      TQelObject* object = As<TQelObject>(child->Object.get());
      QEL_ASSERT(object, "");
      object->Parent = this;
      AddChild(object);
      object->Load(true);
    } else if (TQelObject* object = ObjectFactory(child->TypeCode, this, *child)) {
      object->Load(false);
    }
  }
}

void TQelObject::Load(bool reuse) {
  (void)reuse;
  // Own keys come before the children, whose loading recurses through this same method.
  ReadParams();
  BuildChildren();
}

// ---- time ---------------------------------------------------------------------------------------

void TQelObject::UpdateTime(double time, bool recurse) {
  // The record is evaluated in time relative to the slide: with BeginTime 10, a time of 12.5
  // evaluates at 2.5. The active test below uses the unshifted time.
  Props->Evaluate(time - GetSlide()->BeginTime, false);
  if (recurse)
    for (TQelObject* child : Children) child->UpdateTime(time, true);
  // Both ends count as inside, with a tolerance for rounding: for a span of 2 to 5, a time of
  // 5.000005 is still active.
  const bool active = time - StartTime() > -0.00001 && time - EndTime() < 0.00001;
  // The flag only accumulates here; CacheDrawState clears it, so a change seen in one update
  // survives further updates until the object is drawn.
  ContentChanged = ContentChanged || active != bool(Active);
  Active = active;
}

// Time goes first because layout reads the values that evaluation writes.
void TQelObject::UpdateAll(double time, bool recurse) {
  UpdateTime(time, recurse);
  UpdateLayout(recurse);
}

double TQelObject::GetTimeOrigin(TKeyFrameOrigin origin) { return GetSlide()->GetTimeOrigin(origin); }

bool ColorFiltersActive(const TQelObjectProps& props, const TGroupCursor& cursor) {
  // Without a key frame defining the Color group the grade draws no chain (see GetColorGrade).
  if (cursor.Last < 0) return false;
  // An index outside the key frames, such as -1, counts as having no chain.
  auto hasChain = [&](int32_t i) {
    return i >= 0 && size_t(i) < props.KeyFrames.size() && props.KeyFrames[size_t(i)]->Filters;
  };
  if (cursor.Fraction <= 0) return hasChain(cursor.Prev);
  if (cursor.Fraction >= 1) return hasChain(cursor.Next);
  return hasChain(cursor.Prev) || hasChain(cursor.Next);
}

// Compares the Color cursor with what CacheDrawState stored at the last draw.
bool TQelObject::ColorStateChanged() const {
  const TGroupCursor& cursor = Props->Cursors[kGroupColor];
  const bool active = ColorFiltersActive(*Props, cursor);
  if (active != bool(CachedColorFiltersActive)) return true;
  // With no chain then or now, a moving cursor changes nothing visible.
  if (!active) return false;
  if (cursor.Prev != CachedColorIndex) return true;
  // A cursor resting on one key frame draws that chain whatever its fraction says.
  return cursor.Prev != cursor.Next && cursor.Fraction != CachedColorFraction;
}

// Stores what was just drawn as the reference for the next UpdateLayout. The recursive form is for
// a subtree that is skipped as a whole; otherwise each child does this in its own Draw.
void TQelObject::CacheDrawState(bool recurse) {
  CachedOpacity = GetOpacity();
  CachedBlur = GetBlur();
  std::memcpy(CachedSourceRect, SourceRect, sizeof SourceRect);
  const TGroupCursor& cursor = Props->Cursors[kGroupColor];
  CachedColorFiltersActive = ColorFiltersActive(*Props, cursor);
  CachedColorFraction = cursor.Fraction;
  CachedColorIndex = cursor.Prev;
  // Without clearing these two flags NeedsRedraw would go on answering true after the first
  // change.
  Changed = 0;
  ContentChanged = 0;
  Props->Committed = Props->ChangeCounter;
  if (recurse)
    for (TQelObject* child : Children) child->CacheDrawState(true);
}

// ---- drawing-manager operations -----------------------------------------------------------------

bool TQelObject::NeedsRedraw() {
  // The object's own flags are tested first, and the walk ends at the first child that needs a
  // frame.
  if (Changed || ContentChanged) return true;
  for (TQelObject* child : Children)
    if (child->NeedsRedraw()) return true;
  return false;
}

// The value is a fraction of the slide's width, so 0.01 on a slide 1920 wide gives 19.2.
float TQelObject::GetBlur() { return BlurValue() * GetSlide()->Size.X; }

// Both factors are percentages: a slide at 50 and an object at 80 give 40. The parent object's
// opacity does not enter here.
float TQelObject::GetOpacity() { return GetSlide()->GetSlideOpacity() * Opacity() / 100; }

void TQelObject::GetMask(TDrawMaskInfo& mask, T3DDrawer* drawer) {
  mask = {};
  if (Props) GetColorGrade(*Props, GradeWrappers, drawer ? drawer->Screen : nullptr, GetColorLookup(), mask);
}

void TQelObject::DrawDone() {
  for (TQelObject* child : Children) child->DrawDone();
}

void TQelObject::DrawAfterTransition() {
  for (TQelObject* child : Children) child->DrawAfterTransition();
}

void TQelObject::PreloadTextures(T3DDrawer* drawer) {
  if (!drawer || !drawer->IsDeviceReady()) return;
  for (TQelObject* child : Children) child->PreloadTextures(drawer);
}

void TQelObject::PrepareDrawing(T3DDrawer* drawer) {
  for (TQelObject* child : Children) child->PrepareDrawing(drawer);
}

// The base has nothing of its own to wait for, so it starts at ready. A child at 0 settles the
// answer, and the children after it are not asked.
int32_t TQelObject::GetReadiness(T3DDrawer* drawer, double time) {
  int32_t ready = 2;
  for (TQelObject* child : Children) {
    ready = CombineReadiness(ready, child->GetReadiness(drawer, time));
    if (ready == 0) break;
  }
  return ready;
}

void TQelObject::Draw(T3DDrawer* drawer) {
  // Only an object whose opacity covers its group may skip its children at 0. The skipped subtree
  // is still cached, or its change flags would keep asking for frames.
  if (UsesOpacity() && GetOpacity() == 0) {
    CacheDrawState(true);
    return;
  }
  // These conditions stop only the object's own picture; the children are handed to the drawer
  // below in any case and test their own state.
  if (Active && IsShownByHideMode() && !Hidden) {
    // A picture that fails to draw must not take its children or the rest of the frame with it.
    try {
      DrawSelf(drawer);
    } catch (const std::exception&) {
    }
  }
  // Runs even when DrawSelf threw, so a failing picture does not request a redraw on every frame.
  CacheDrawState(false);
  // Later children are drawn over earlier ones.
  for (TQelObject* child : Children) drawer->DrawItem(child);
}

TQelSlideHost* TQelObject::GetHost() { return Parent ? Parent->GetHost() : nullptr; }

// Walks up to the root, which must be a TQelSlide; calling this on an object detached from its
// slide fails the assertion.
TQelSlide* TQelObject::GetSlide() {
  TQelObject* root = this;
  while (root->Parent) root = root->Parent;
  TQelSlide* slide = As<TQelSlide>(root);
  QEL_ASSERT(slide, "");
  return slide;
}

// Without a host, or without a HitAccept callback on it, the answer is no.
bool TQelObject::QueryHost() {
  TQelSlideHost* host = GetHost();
  return host && host->HitAccept && host->HitAccept(this);
}

// ---- layout -------------------------------------------------------------------------------------

TFloatPoint TQelObject::GetParentSize() { return Parent ? Parent->GetSize() : Size; }

const T3DBasis& TQelObject::GetParentTransform() { return Parent ? Parent->Transform : IdentityBasis(); }

double TQelObject::LayoutFitScale(const TFloatPoint& p) {
  // An unfitted object keeps its own units; an object of no size has no fit to scale by.
  if (FitMode == fm_PlaceInto) return FitScale(p, Size);
  // Cover is the larger of the two ratios, found as the inverse of the smaller inverted one. A
  // size of 400 x 200 in a parent of 800 x 600 gives min(0.5, 0.333), hence a scale of 3, where
  // PlaceInto gives 2.
  if (FitMode == fm_Cover) {
    const double inverse = FitScale(Size, p);
    return inverse == 0 ? 0 : 1 / inverse;
  }
  return 1;
}

void TQelObject::UpdateLayout(bool recurse) {
  // The parent must be laid out already: its size, World, Transform and Hidden are all read below.
  const TFloatPoint p = GetParentSize();
  const double f = LayoutFitScale(p);
  // Scale is a percentage on top of the fit, so 50 with a fit of 2 gives 1.
  EffScaleX = ScaleX() * f * 0.01;
  EffScaleY = ScaleY() * f * 0.01;

  constexpr double kRad = M_PI / 180;
  const double ax = AngleX() * kRad, ay = AngleY() * kRad, az = Angle() * kRad;
  const double sX = std::sin(ax), cX = std::cos(ax), sY = std::sin(ay), cY = std::cos(ay), sZ = std::sin(az),
               cZ = std::cos(az);
  const double s[6] = {sX, cX, sY, cY, sZ, cZ};
  std::memcpy(SinCos, s, sizeof s);
  const double kx = EffScaleX, ky = EffScaleY;
  // Each row is the image of one object axis, scaled and rotated. With all angles 0 the matrix is
  // diagonal with kx, ky, ky, so depth follows the vertical scale.
  const TMatrix3 m = {
      {float(kx * cY * cZ), float(kx * cY * sZ), float(kx * sY)},
      {float(ky * (sX * sY * cZ - cX * sZ)), float(ky * (sX * sY * sZ + cX * cZ)), float(-ky * sX * cY)},
      {float(-ky * (cX * sY * cZ + sX * sZ)), float(ky * (sX * cZ - cX * sY * sZ)), float(ky * cX * cY)},
  };
  if (Parent)
    MatrixMultiply3(World, m, Parent->World);
  else
    std::memcpy(World, m, sizeof m);
  // The images of the unit axes under the full chain of parents become the axes of the transform,
  // so scale and rotation accumulate down the tree.
  const T3DPoint u = VectorTimesMatrix3({1, 0, 0}, World), v = VectorTimesMatrix3({0, 1, 0}, World),
                 w = VectorTimesMatrix3({0, 0, 1}, World);

  const T3DBasis& pt = GetParentTransform();
  // 100 stands for half the parent's size: in a parent 1920 wide, a percent X of 50 is 480 units
  // from the parent's origin. Depth is measured against the parent's height in both position
  // modes.
  T3DPoint local{Pos().X, Pos().Y, float(PosZ() * p.Y / 200)};
  if (PosMode == pm_Percent) {
    local.X = float(p.X * Pos().X * 0.005);
    local.Y = float(p.Y * Pos().Y * 0.005);
  }
  // Kept so that the comparison below can tell whether the object moved.
  const T3DBasis previous = Transform;
  TransformValid = Transform.Init(pt.Point(local), u, v, w);
  // The offset is where the rectangle starts relative to the object's origin. For a width of 200,
  // a percent centre of 0 gives -100, which centres it, 100 gives -200 and -100 gives 0.
  const TFloatPoint previousAnchor = AnchorOffset;
  // Absolute centres are offsets in object units from the rectangle's middle.
  if (CenterMode == pm_Percent)
    AnchorOffset = {float(-Size.X * Center().X * 0.005 - Size.X * 0.5),
                    float(-Size.Y * Center().Y * 0.005 - Size.Y * 0.5)};
  else
    AnchorOffset = {float(-Center().X - Size.X * 0.5), float(-Center().Y - Size.Y * 0.5)};

  // Must come before the change test, which compares the SourceRect set here.
  PlacePicture();

  // Needs the Transform set above. ChildrenInvisible turns the object's own hiding into hiding of
  // the whole subtree, because each child takes over its parent's flag.
  Hidden = (ChildrenInvisible && !IsShownByHideMode()) || (Parent && Parent->Hidden);
  if (!ContentChanged)
    ContentChanged = GetOpacity() != CachedOpacity || GetBlur() != CachedBlur || ColorStateChanged() ||
                     !T3DBasis::IsEqual(previous, Transform) || !(previousAnchor == AnchorOffset) ||
                     !SameRect(SourceRect, CachedSourceRect);
  if (recurse)
    for (TQelObject* child : Children) child->UpdateLayout(true);
}

void TQelObject::PlacePicture() {
  if (!PlacesPicture()) return;
  // The negated comparisons below also reject a size that is NaN, which a plain "less than 1"
  // would let through.
  const TFloatPoint picture = GetImageSize();
  // Without a picture the object keeps the geometry it had.
  if (!(picture.X >= 1) || !(picture.Y >= 1)) return;
  TBorderParams& c = FrameBorderParams;
  if (!BorderParams.EnableAspect) c.Aspect = 0;
  // A Frame scale of 0 zooms without bound, and formulas may give values that are no numbers:
  // the layout takes those as no zoom and no offset.
  const float zoom = float(100 / (FrameS() * 0.01));
  // A Frame scale of 200 gives a zoom of 50, so half as much of the picture is shown; 100 gives
  // 100, which is no zoom.
  c.Zoom = std::isfinite(zoom) ? zoom : 100.0f;
  auto offset = [](float o) { return std::isfinite(o) ? o : 0.0f; };
  c.Offset = {offset(FrameX()), offset(FrameY())};
  // Any zoom or pan switches the aspect handling on, even when the object's own border record
  // leaves it off.
  c.EnableAspect = BorderParams.EnableAspect || !(c.Zoom == 100 && c.Offset.X == 0 && c.Offset.Y == 0);
  TFloatRect r;
  float b = 0;
  ComputeBorderLayout(r, c, TPoint{int32_t(std::nearbyint(picture.X)), int32_t(std::nearbyint(picture.Y))}, 1, b);
  SourceRect[0] = r.Left, SourceRect[1] = r.Top, SourceRect[2] = r.Right, SourceRect[3] = r.Bottom;
  // The border counts on both sides: a source 400 wide with a border of 10 gives 420.
  NativeSize = {2 * b + (r.Right - r.Left), 2 * b + (r.Bottom - r.Top)};
}

bool TQelObject::IsShownByHideMode() {
  if (!HideWhenFacing && !HideWhenTurnedAway) return true;
  // The test depends on the camera point, so Transform must be current. With both flags set the
  // object is not shown from either side.
  const bool facing = PointBehindPlane(Transform, GetSlide()->CameraPoint());
  return facing ? !HideWhenFacing : !HideWhenTurnedAway;
}

// ---- hit testing --------------------------------------------------------------------------------

bool TQelObject::HitTest(const TFloatPoint& point, float& x, float& y) {
  TQelSlide* slide = GetSlide();
  T3DBasis basis = Transform;
  // When Init reported no valid transform, the host decides whether the object can be hit. The
  // replacement InvDet comes from the slide's scaled area and goes into the local copy only,
  // leaving Transform as it was.
  if (!TransformValid) {
    if (!QueryHost()) return false;
    basis.InvDet = 1000000.0 / (slide->ScaleX() * slide->Size.X / 100 * slide->Size.Y * slide->ScaleY() / 100);
  }
  const T3DPoint plane[3] = {basis.Origin, basis.U, basis.V};
  T3DPoint q;
  // Carries the screen point along the camera's line of sight onto the object's plane; the step
  // after it expresses that point in object units.
  ScreenPointToPlane(q, point, plane, slide->CameraPoint(), kDepthScale);
  const T3DPoint c = basis.CoordsScaled(q, kDepthScale);
  x = c.X;
  y = c.Y;
  // Edges count as inside. x and y are filled on a miss too, and PointToLocal passes them on.
  return AnchorOffset.X <= x && x <= AnchorOffset.X + Size.X && AnchorOffset.Y <= y && y <= AnchorOffset.Y + Size.Y;
}

TQelObject* TQelObject::FindObjectAt(float x, float y, TFloatPoint& local, THitFilter filter, void* data) {
  // The last child is drawn on top, so it is asked first, and children come before the object
  // itself. A child reaching outside its parent's rectangle is still found.
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (TQelObject* hit = (*it)->FindObjectAt(x, y, local, filter, data)) return hit;
  float lx = 0, ly = 0;
  if (HitTest({x, y}, lx, ly) && (!filter || filter(data, this))) {
    local = {lx, ly};
    return this;
  }
  return nullptr;
}

// The shallow form tests this object alone and fills local even on a miss; the deep form writes
// local only on a hit.
TQelObject* TQelObject::PointToLocal(float x, float y, TFloatPoint& local, bool deep) {
  if (deep) return FindObjectAt(x, y, local, nullptr, nullptr);
  float lx = 0, ly = 0;
  const bool hit = HitTest({x, y}, lx, ly);
  local = {lx, ly};
  return hit ? this : nullptr;
}

// ---- corners and display sizes ------------------------------------------------------------------

void TQelObject::GetCorners(T3DPoint* points, int32_t last, float expand) {
  // last is the highest index of the caller's array, so 3 means room for four points.
  QEL_ASSERT(last >= 3, "");
  const TFloatPoint a = AnchorOffset;
  points[0] = Transform.Point({a.X, a.Y, 0});
  points[1] = Transform.Point({a.X + Size.X, a.Y, 0});
  points[2] = Transform.Point({a.X + Size.X, a.Y + Size.Y, 0});
  points[3] = Transform.Point({a.X, a.Y + Size.Y, 0});
  if (expand == 0) return;
  // Unit axes make expand a distance in slide space whatever the object's scale. An axis scaled to
  // nothing normalizes to zero and moves no corner.
  const T3DPoint u = Normalize3D(Transform.U), v = Normalize3D(Transform.V);
  const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; i++) {
    const float du = su[i] * expand, dv = sv[i] * expand;
    points[i] = {points[i].X + du * u.X + dv * v.X, points[i].Y + du * u.Y + dv * v.Y,
                 points[i].Z + du * u.Z + dv * v.Z};
  }
}

void TQelObject::GetScreenCorners(TFloatPoint* points, int32_t last, float expand) {
  T3DPoint corners[4];
  GetCorners(corners, last, expand);
  const T3DPoint camera = GetSlide()->CameraPoint();
  for (int i = 0; i < 4; i++) points[i] = ProjectToScreen(corners[i], camera, kDepthScale);
}

// Starts a measurement: reset, then accumulate for each laid-out moment, then apply. The large
// depth is a start value that nearer corners replace.
void TQelObject::ResetPixelSizes() {
  LargestWidth = 0;
  LargestHeight = 0;
  NearestDepth = 1000000;
  for (TQelObject* child : Children) child->ResetPixelSizes();
}

namespace {
double Distance(const T3DPoint& a, const T3DPoint& b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}  // namespace

void TQelObject::AccumulatePixelSize() {
  T3DPoint c[4];
  GetCorners(c, 3, 0);
  const double frame = FrameS();
  // Opposite edges are compared and the longer one counts. The Frame scale enlarges the need: an
  // edge of 400 at a Frame scale of 200 requires 800.
  LargestWidth = std::max(LargestWidth, frame * std::max(Distance(c[2], c[3]), Distance(c[0], c[1])) * 0.01);
  LargestHeight = std::max(LargestHeight, frame * std::max(Distance(c[1], c[2]), Distance(c[0], c[3])) * 0.01);
  for (const T3DPoint& p : c) NearestDepth = std::min(NearestDepth, double(p.Z));
  for (TQelObject* child : Children) child->AccumulatePixelSize();
}

void TQelObject::ApplyPixelSizes(bool live, bool& changed) {
  // The camera sits at negative depth: a slide 1080 high puts c near -1870.6. A corner at depth 0
  // then gives a magnification of 1, and one halfway to the camera, near -935.3, gives 2.
  const double c = GetSlide()->CameraPoint().Z / kDepthScale;
  // A corner at or behind the camera's plane would magnify without bound.
  const double magnification = c >= NearestDepth ? 10 : 1 / (1 - NearestDepth / c);
  const float w = float(LargestWidth * magnification), h = float(LargestHeight * magnification);
  bool mine = false;
  // While live, differences up to 0.000001 are ignored. The first real one sets the shared flag,
  // and from then on each object later in the walk takes its new size outright and is notified
  // too.
  if (live && !changed) {
    if (std::fabs(RequiredPixelSize.X - w) > 0.000001) RequiredPixelSize.X = w, mine = true;
    if (std::fabs(RequiredPixelSize.Y - h) > 0.000001) RequiredPixelSize.Y = h, mine = true;
    changed = changed || mine;
  } else {
    RequiredPixelSize = {w, h};
  }
  // The field now holds the magnification instead of a depth, so the next measurement has to begin
  // with ResetPixelSizes.
  NearestDepth = magnification;
  if (changed) PixelSizeChanged();
  for (TQelObject* child : Children) child->ApplyPixelSizes(live, changed);
}

// ---- the factory --------------------------------------------------------------------------------

TObjectMaker ObjectMakers[12] = {};

TFloatPoint ReadObjectSize(TQelObject& object) {
  const TCommaList size = TIniItem::GetCommaList(object.Props->FindKey(u"Size"), ',');
  auto item = [&](int32_t i) {
    int32_t start = 0, length = 0;
    return size.GetItemRange(i, start, length) ? size.Text.ToIntDef(0, start, length) : 0;
  };
  const TFloatPoint read{float(item(0)), float(item(1))};
  TQelSlideHost* host = object.GetHost();
  // Both numbers must match the host's screen. With a 1920 x 1080 screen and a slide shown at 1280
  // x 720, a key of 1920,1080 gives 1280 x 720, while 1920,500 stays as read.
  if (host && read.X == host->ScreenWidth && read.Y == host->ScreenHeight) return object.GetSlide()->Size;
  return read;
}

TQelObject* BaseObjectFactory(TQelObjectType type, TQelObject* parent, TQelObjectProps& props) {
  // Video clips, view ports and masks come from the units that chain their own factories in.
  switch (type) {
    case qot_Frame:
    case qot_Box:
    case qot_Splitter:
    case qot_StaticImage:
    case qot_AniImage:
    case qot_Text:
    case qot_Button:
      // Only the codes listed above reach the array index. A slot nobody filled gives nil, which
      // BuildChildren takes as no child.
      return ObjectMakers[type] ? ObjectMakers[type](parent, props) : nullptr;
    default: return nullptr;
  }
}

TObjectFactory ObjectFactory = &BaseObjectFactory;
TFindFirstMainImage FindFirstMainImage = &BaseFindFirstMainImage;
TFindMainImage FindMainImage = &BaseFindMainImage;

// Puts the base versions back, dropping whatever was installed before, so units that chain their
// own must install them after this call.
void QelObjectsInit() {
  ObjectFactory = &BaseObjectFactory;
  FindFirstMainImage = &BaseFindFirstMainImage;
  FindMainImage = &BaseFindMainImage;
}

}  // namespace qel
