// Icon services: where the icon of a thing is (an icon location: "path,index", or for the default
// service the name of an icon group in the program's icon container) and what image a location
// gives at a size. All requests go to one global service object; the default service takes its
// icons from the icon container "icons.kvres".
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "imaging/kvResUtils.h"

namespace qel {

class TImage;

// Stock icon kinds.
enum : int32_t {
  kStockIconNone = 0, kStockIconError = 1, kStockIconWarning = 2, kStockIconQuestion = 3,
  kStockIconInformation = 4, kStockIconFile = 5, kStockIconFolder = 6,
};

// What GetIconImage fills: the image (or nil) and the size to show it at.
struct TIconImageRef {
  Ref<TImage> Image;
  int32_t Width = 0, Height = 0;
};

// The service interface; the base answers "no icon" everywhere. A service's own operations are
// not locked: a service is used by one thread at a time.
class TIconUtils : public TRefObject {
  QEL_CLASS(TIconUtils, TRefObject)
  // Empty.
  virtual void GetStockIconLocation(UString& location, int32_t kind);
  // GetExtIconLocation with the same arguments.
  virtual void GetPathIconLocation(UString& location, const UString& path);
  // GetFolderIconAndName without the name.
  virtual bool GetFolderIconLocation(const UString& path, UString& location);
  // Both empty; false.
  virtual bool GetFolderIconAndName(const UString& path, UString& location, UString& name);
  // Empty.
  virtual void GetExtIconLocation(UString& location, const UString& extension);
  // Nil.
  virtual Ref<TImage> LoadIconImage(const UString& location, int32_t width, int32_t height);
};

// Icons from the program's icon container, whose groups are named "dlg_error", "dlg_warning",
// "dlg_question", "dlg_information", "file" and "folder".
class TDefIconUtils : public TIconUtils {
  QEL_CLASS(TDefIconUtils, TIconUtils)
  // The group name of the kind; empty for kind 0; a kind outside 0..6 is an assertion failure.
  void GetStockIconLocation(UString& location, int32_t kind) override;
  // "folder" for an existing folder, else "file".
  void GetPathIconLocation(UString& location, const UString& path) override;
  // "folder" for an empty path or an existing folder, else "file"; true; the name stays as it is.
  bool GetFolderIconLocation(const UString& path, UString& location) override;
  bool GetFolderIconAndName(const UString& path, UString& location, UString& name) override;
  // "file".
  void GetExtIconLocation(UString& location, const UString& extension) override;
  // The best image of the named group for the size; nil for an empty location, a missing group
  // or no container.
  Ref<TImage> LoadIconImage(const UString& location, int32_t width, int32_t height) override;

  // The container, opened on first need: "..\Common\Resources\icons.kvres" from the program's
  // folder, else the copy in the source tree the program was built from. Nil when neither opens;
  // that is not tried again.
  TResSource* Container();

 protected:
  void Dispose() override;

 private:
  Ref<TResSource> container_;
  bool containerTried_ = false;
};

// The global service: made as a TDefIconUtils on first use; nil once the unit's end step has
// begun. The caller holds a reference, so a service replaced meanwhile stays usable. Any thread.
Ref<TIconUtils> GetIconUtils();
// Frees the current service and installs this one (nil allowed). Any thread.
void SetIconUtils(Ref<TIconUtils> service);

// Nil for an empty location. A width of 0 or below becomes 32 scaled by the screen's horizontal
// pixels per inch, a height of 0 or below the width. With exact, an image of another size is
// resized bilinearly to the request (nil when that fails).
Ref<TImage> GetIconImageScaled(const UString& location, bool exact, int32_t width, int32_t height);
// GetIconImageScaled without exact. The size is the request, or the image's own where a request
// is 0 or below; 0 x 0 without an image.
void GetIconImage(TIconImageRef& ref, const UString& location, int32_t width, int32_t height);

// Start: the service may be made again. End: frees the service; none is made afterwards.
void IconUtilsInit();
void IconUtilsDone();

}  // namespace qel
