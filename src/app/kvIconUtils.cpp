/*
 * Answers icon requests through one replaceable, process-wide service: a location first, then an
 * image for it. The base class gives empty answers, while the default service names icon groups
 * and reads them from a container it opens on first need. GetIconImage goes through
 * GetIconImageScaled, which fetches the service, asks it for an image and resizes that if an exact
 * size is wanted. A mutex covers only the service pointer and the shutdown flag, not the service's
 * own work. After IconUtilsDone no default service is made until IconUtilsInit runs.
 */
#include "app/kvIconUtils.h"

#include <mutex>

#include "app/zuScreen.h"
#include "foundation/kvFileUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuFileUtils.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

// The icon container of the source tree the program was built from, for a program run from its
// build folder; set by the build.
#ifndef QEL_SOURCE_ICON_CONTAINER
#define QEL_SOURCE_ICON_CONTAINER ""
#endif

namespace qel {

static constexpr const char* kUnitName = "kvIconUtils";

// ---- the interface's defaults ---------------------------------------------------------------------

void TIconUtils::GetStockIconLocation(UString& location, int32_t) { location.clear(); }

// The path goes on as the extension argument. The call is virtual, so a service that overrides
// only GetExtIconLocation answers for paths too.
void TIconUtils::GetPathIconLocation(UString& location, const UString& path) { GetExtIconLocation(location, path); }

bool TIconUtils::GetFolderIconLocation(const UString& path, UString& location) {
  UString name;
  return GetFolderIconAndName(path, location, name);
}

bool TIconUtils::GetFolderIconAndName(const UString&, UString& location, UString& name) {
  location.clear();
  name.clear();
  return false;
}

void TIconUtils::GetExtIconLocation(UString& location, const UString&) { location.clear(); }

Ref<TImage> TIconUtils::LoadIconImage(const UString&, int32_t, int32_t) { return nullptr; }

// ---- the default service ----------------------------------------------------------------------------

namespace {

constexpr UStringView kFileGroup = u"file";
constexpr UStringView kFolderGroup = u"folder";

}  // namespace

void TDefIconUtils::GetStockIconLocation(UString& location, int32_t kind) {
  static constexpr UStringView kNames[] = {u"", u"dlg_error", u"dlg_warning", u"dlg_question", u"dlg_information",
                                           kFileGroup, kFolderGroup};
  // The kind is the index into the table, so the table keeps the order of the kStockIcon values: 1
  // gives "dlg_error" and 5 gives "file".
  if (kind < 0 || kind >= int32_t(std::size(kNames))) AssertFailed("", kUnitName, __LINE__);
  location = UString(kNames[kind]);
}

void TDefIconUtils::GetPathIconLocation(UString& location, const UString& path) {
  location = UString(DirExists(path) ? kFolderGroup : kFileGroup);
}

bool TDefIconUtils::GetFolderIconLocation(const UString& path, UString& location) {
  UString unchanged;
  return GetFolderIconAndName(path, location, unchanged);
}

bool TDefIconUtils::GetFolderIconAndName(const UString& path, UString& location, UString&) {
  location = UString(path.empty() || DirExists(path) ? kFolderGroup : kFileGroup);
  return true;
}

void TDefIconUtils::GetExtIconLocation(UString& location, const UString&) { location = UString(kFileGroup); }

TResSource* TDefIconUtils::Container() {
  if (!containerTried_) {
    // Set before the attempt, so that a failed search counts as done and later calls return nil
    // without touching the disk.
    containerTried_ = true;
    for (const UString& place : {ExpandPath(u"..\\Common\\Resources\\icons.kvres"), Utf8ToU(QEL_SOURCE_ICON_CONTAINER)}) {
      if (place.empty()) continue;
      try {
        container_ = OpenResSource(place);
      } catch (const Exception&) {
        // A container that exists but cannot be read serves as little as a missing one.
      }
      if (container_) break;
    }
  }
  return container_.get();
}

Ref<TImage> TDefIconUtils::LoadIconImage(const UString& location, int32_t width, int32_t height) {
  if (location.empty()) return nullptr;
  TResSource* container = Container();
  if (!container) return nullptr;
  auto group = MakeRef<TResIconGroup>(container);
  if (!group->Load(location)) return nullptr;
  return group->GetBestIcon(width, height);
}

void TDefIconUtils::Dispose() {
  container_.reset();
  inherited::Dispose();
}

// ---- the global service -----------------------------------------------------------------------------

namespace {

std::mutex g_serviceLock;
Ref<TIconUtils> g_service;
bool g_shutDown = false;

}  // namespace

Ref<TIconUtils> GetIconUtils() {
  std::lock_guard guard(g_serviceLock);
  // Test and creation share one lock, so two threads asking first get the same service.
  if (!g_service && !g_shutDown) g_service = MakeRef<TDefIconUtils>();
  return g_service;
}

void SetIconUtils(Ref<TIconUtils> service) {
  Ref<TIconUtils> previous;
  {
    std::lock_guard guard(g_serviceLock);
    // A nil service just empties the slot; the next GetIconUtils call fills it with a new default
    // one unless shutdown has begun.
    previous = std::exchange(g_service, std::move(service));
  }
  // Freed outside the lock: a service's end may take time or ask for the service itself.
  previous.reset();
}

Ref<TImage> GetIconImageScaled(const UString& location, bool exact, int32_t width, int32_t height) {
  if (location.empty()) return nullptr;
  if (width <= 0) {
    int32_t dpiX = 96, dpiY = 96;
    GetScreen()->PixelsPerInch(dpiX, dpiY);
    // Multiplying before dividing keeps the scale: 120 pixels per inch give 3840 / 96 = 40, where
    // 32 * (120 / 96) would give 32 in integers.
    width = 32 * dpiX / 96;
  }
  if (height <= 0) height = width;
  Ref<TIconUtils> service = GetIconUtils();
  if (!service) return nullptr;
  Ref<TImage> image = service->LoadIconImage(location, width, height);
  if (!exact || !image || image->Params.Size == TPoint{width, height}) return image;

  TBitmap* level0 = image->Store->GetBitmap(0, pfA8R8G8B8, nullptr);
  Ref<TSysDirectWrapper> scaled = CreateDirectSysBitmap(width, height, pfA8R8G8B8);
  if (!level0 || !ResizeBilinear(scaled.get(), level0)) return nullptr;
  return ImageFromBitmap(std::move(scaled), image->Params.Name);
}

void GetIconImage(TIconImageRef& ref, const UString& location, int32_t width, int32_t height) {
  ref.Image = GetIconImageScaled(location, false, width, height);
  if (!ref.Image) {
    ref.Width = ref.Height = 0;
    return;
  }
  // A request of 48 x 0 answered with a 32 x 32 image gives 48 x 32: the height comes from the
  // image, although the load asked for 48 x 48.
  ref.Width = width > 0 ? width : ref.Image->Params.Size.X;
  ref.Height = height > 0 ? height : ref.Image->Params.Size.Y;
}

void IconUtilsInit() {
  std::lock_guard guard(g_serviceLock);
  g_shutDown = false;
}

void IconUtilsDone() {
  {
    std::lock_guard guard(g_serviceLock);
    // Set before the service goes, so a request made while it is being freed gets nil and not a
    // new service. The lock ends first because SetIconUtils takes the same non-recursive mutex.
    g_shutDown = true;
  }
  SetIconUtils(nullptr);
}

}  // namespace qel
