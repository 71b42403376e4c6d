// The show source of the slide object model: what the slides are built from for an open show,
// its file accessor and its show description. The slide model fills it in; opening a show only
// needs it to exist and to hold the two.
#pragma once

#include <cstdint>

#include "effects/QelEffManager.h"
#include "foundation/SysObj.h"
#include "foundation/kvIni.h"
#include "package/kvFileAccessor.h"

namespace qel {

class TQelSource : public TRefObject {
  QEL_CLASS(TQelSource, TRefObject)

 public:
  // Holds references of its own to the accessor and the description; a nil accessor is an
  // assertion failure, a nil description stands for an empty show. Over a description it makes
  // the show's effect catalogue for the screen size of "Main" ("opt_scr_width" 1920 and
  // "opt_scr_height" 1080 written there when missing).
  TQelSource(TFileAccessor* accessor, TIniFile* description, int32_t flags);

  TFileAccessor* Accessor() const { return FileAccessor.get(); }
  TIniFile* Description() const { return ShowDescription.get(); }
  int32_t Flags() const { return CreateFlags; }
  // Nil for an empty show.
  TQELEffectManager* EffectManager() const { return Effects.get(); }

 protected:
  void Dispose() override;

 private:
  Ref<TFileAccessor> FileAccessor;
  Ref<TIniFile> ShowDescription;
  int32_t CreateFlags = 0;
  Ref<TQELEffectManager> Effects;
};

// Adds, byte by byte modulo 256, the 32 x 32 x 32 identity cube to a 32 x 1,024 lookup table in
// the 24-bit format: for row i * 32 + j and column k the pixel's three bytes, in memory order,
// grow by 8i + i/4, 8j + j/4 and 8k + k/4. Other bitmaps are left as they are.
void AddIdentityLut(TBitmap* bitmap);

}  // namespace qel
