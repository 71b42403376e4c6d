/*
 * Builds the view port and its two groups through a factory chained in front of the installed one,
 * and hands both groups to the drawer as one view. The groups take their size from their parent,
 * and each draw looks them up again among the children. The stencil runs its reading, layout,
 * preloading and drawing inside a colour scope that ends with the enclosing block.
 */
#include "slides/kvQelViewPort.h"

#include "slides/kvQelSlideHost.h"

namespace qel {

namespace {
TObjectFactory g_previousFactory = nullptr;

TQelObject* MakeViewPortObject(TQelObjectType type, TQelObject* parent, TQelObjectProps& props) {
  switch (type) {
    case qot_MaskRoot: return TQelObject::Create<TQelViewPort>(parent, props);
    case qot_MaskStencil: return TQelObject::Create<TQelMaskStencil>(parent, props);
    case qot_MaskContent: return TQelObject::Create<TQelMaskContent>(parent, props);
    // Other types go down the chain; without an earlier factory they give null.
    default: return g_previousFactory ? g_previousFactory(type, parent, props) : nullptr;
  }
}

// Stencils and contents fill their view port and are passed over by clicks unless they say so.
void FillParent(TQelObject& object) {
  const TFloatPoint size = object.GetParentSize();
  object.SetSize(size.X, size.Y);
  object.TranspForClick = TIniItem::GetBool(object.Props->FindKey(u"TranspForClick"), true);
}
}  // namespace

// ---- stencil ------------------------------------------------------------------------------------

TQelSlideHost* TQelMaskStencil::GetHost() {
  if (!Host) Host = inherited::GetHost();
  return Host;
}

// The children are read with the stencil, so their colours stay unconverted too.
void TQelMaskStencil::Load(bool reuse) {
  TSRGBColorScope srgb;
  inherited::Load(reuse);
}

void TQelMaskStencil::ReadParams() {
  {
    TSRGBColorScope srgb;
    inherited::ReadParams();
  }
  // Comes after the inherited reading, so the parent's size replaces whatever size was read there.
  FillParent(*this);
}

void TQelMaskStencil::Draw(T3DDrawer* drawer) {
  TSRGBColorScope srgb;
  inherited::Draw(drawer);
}

void TQelMaskStencil::UpdateLayout(bool recurse) {
  TSRGBColorScope srgb;
  inherited::UpdateLayout(recurse);
}

void TQelMaskStencil::PreloadTextures(T3DDrawer* drawer) {
  TSRGBColorScope srgb;
  inherited::PreloadTextures(drawer);
}

// ---- content ------------------------------------------------------------------------------------

void TQelMaskContent::ReadParams() {
  inherited::ReadParams();
  FillParent(*this);
}

// ---- view port ----------------------------------------------------------------------------------

void TQelViewPort::InitDefaults() {
  inherited::InitDefaults();
  SetSize(1, 1);
}

void TQelViewPort::ReadParams() {
  TQelObjectProps& p = *Props;
  MaskMode = TIniItem::GetInt(p.FindKey(u"MaskMode"), 0);
  DispStrength = TIniItem::GetFloat(p.FindKey(u"DispStrength"), 100);
  const TFloatPoint read = ReadObjectSize(*this);
  SetSize(read.X, read.Y);
  inherited::ReadParams();
}

void TQelViewPort::Draw(T3DDrawer* drawer) {
  // Cleared first, so a group that has left the children is not drawn from an old pointer.
  Stencil = nullptr;
  Content = nullptr;
  for (TQelObject* child : Children) {
    if (auto* s = As<TQelMaskStencil>(child)) Stencil = s;
    if (auto* c = As<TQelMaskContent>(child)) Content = c;
  }
  if (!Stencil || !Content) return;
  Backdrop = nullptr;
  // A shown view port caches only its own state here, as its groups go to the drawer in DrawSelf;
  // one that is not shown passes the caching on to its children.
  if (Active && IsShownByHideMode() && !Hidden) {
    DrawSelf(drawer);
    CacheDrawState(false);
  } else {
    CacheDrawState(true);
  }
}

void TQelViewPort::DrawSelf(T3DDrawer* drawer) {
  // With the default strength of 100 and a slide height of 1080 the shift is 108, the same on both
  // axes.
  const float d = float(GetSlide()->Size.Y * DispStrength * 0.001);
  drawer->DrawView(Stencil, Content, Backdrop, GetOpacity(), MaskMode, {d, d});
}

void QelViewPortInit() {
  // A second start would otherwise make the factory its own predecessor, and an unknown type would
  // recurse without end.
  if (ObjectFactory == &MakeViewPortObject) return;
  g_previousFactory = ObjectFactory;
  ObjectFactory = &MakeViewPortObject;
}

void QelViewPortDone() {
  if (ObjectFactory == &MakeViewPortObject) ObjectFactory = g_previousFactory;
  g_previousFactory = nullptr;
}

}  // namespace qel
