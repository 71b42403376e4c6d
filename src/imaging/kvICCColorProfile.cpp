/*
 * Transforms bitmaps between two colour profiles and hooks its factory in front of the one already
 * installed. Init saves the earlier factory and Done puts it back, so they belong in pairs, and
 * Init must not run twice in a row: the factory would then call itself.
 */
#include "imaging/kvICCColorProfile.h"

#include "foundation/zuExceptions.h"
#include "imaging/lcms2.h"

namespace qel {

static constexpr const char* kUnitName = "kvICCColorProfile";

static TColorTransformFactoryProc g_previousFactory = nullptr;

void TICCColorTransform::Apply(TBitmap* bitmap) {
  if (!bitmap || !SourceProfile || !DestProfile) return;
  // Keeps the wrapper alive until the transform has run, as target is only a bare pointer to it.
  Ref<TSysBitmap> view;
  auto* target = As<TSysBitmap>(bitmap);
  if (!target) {
    auto* direct = As<TDirectBitmap>(bitmap);
    if (!direct) return;
    view = MakeRef<TSysDirectWrapper>(direct);
    target = view.get();
  }
  TransformBitmapIcc(target, target, target->BoundsRect(), {0, 0}, DestProfile->Data, SourceProfile->Data, 0);
}

Ref<TColorTransform> ICCTransformFactory(TColorProfile* source, TColorProfile* dest) {
  if (g_previousFactory)
    if (Ref<TColorTransform> transform = g_previousFactory(source, dest)) return transform;
  if (!source || !dest) AssertFailed("", kUnitName, 62);
  return MakeRef<TICCColorTransform>(source, dest);
}

void ICCColorProfileInit() {
  g_previousFactory = ColorTransformFactory;
  ColorTransformFactory = ICCTransformFactory;
}

void ICCColorProfileDone() { ColorTransformFactory = g_previousFactory; }

}  // namespace qel
