#include "controls/kvStyles.h"

#include <algorithm>
#include <cmath>

#include "text/kvTextServices.h"

namespace qel {

TMenuServicesFactory MenuServicesFactoryHook = nullptr;

namespace {

Ref<TStylesStore> g_stores[2];

}  // namespace

uint32_t TStylesStore::BlendColor(double t) const {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double a = (MinColor >> shift) & 0xFF, b = (MaxColor >> shift) & 0xFF;
    const double v = std::clamp(std::nearbyint(a + (b - a) * t), 0.0, 255.0);
    out |= uint32_t(v) << shift;
  }
  return out;
}

TStylesStore* GetStylesStore(int32_t scheme) {
  const int32_t i = scheme == 1 ? 1 : 0;
  if (!g_stores[i])
    g_stores[i] = i == 0 ? MakeRef<TStylesStore>(0xFFF3F3F3u, 0xFF1A1A1Au) : MakeRef<TStylesStore>(0xFF202020u, 0xFFF0F0F0u);
  return g_stores[i].get();
}

TControlStyles::TControlStyles(TStylesStore* store, double dpiX, double dpiY)
    : Store(Ref<TStylesStore>::Share(store)), ScaleX(dpiX / 96.0), ScaleY(dpiY / 96.0) {
  if (FontUtils) FontUtils->GetDefaultFont(DefaultItem.Font);
}

void StylesDone() {
  for (auto& s : g_stores) s.reset();
}

}  // namespace qel
