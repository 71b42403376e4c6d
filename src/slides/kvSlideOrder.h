// The slide order of a show: every reader of a slide's section turns the slide index into the
// section "Slide" + number through GetSlideSection. A show with a project path has one order
// object in a process-wide registry, so that opening the same show again finds the same order;
// orders here are the identity and grow on demand. RandomOrder shuffles entries for the music
// schedule.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvIni.h"

namespace qel {

struct TSlideOrderEntry {
  int32_t Value = 0;  // the slide number minus 1
  int32_t Key = 0;    // sort key of RandomOrder
};

class TSlideRandomList : public TRefObject {
  QEL_CLASS(TSlideRandomList, TRefObject)

 public:
  // One identity entry per "opt_slidescount" of "Times"; a description without "Main" is an
  // assertion failure.
  explicit TSlideRandomList(TIniFile* description);

  // Read and grown only under the registry lock: growing replaces the array.
  std::vector<TSlideOrderEntry> Entries;
};

// Thread-safe: the slide loader, the music loader and the engine all ask; the description's
// lookups made here are serialised with the growth of the order.
// The section of slide index (0-based), nil when the show has none; a nil description is an
// assertion failure.
TIniList* GetSlideSection(TIniFile* description, int32_t index);
// The registered order of the show's "ProjectFilePath" of "Main", made on first request; nil
// for a show without a path.
TSlideRandomList* GetSlideOrder(TIniFile* description);
// Reorders the first count entries at random, reseeded from the tick count.
void RandomOrder(TSlideOrderEntry* entries, int32_t count);

// Called from the subsystem's start and end steps.
void SlideOrderInit();
void SlideOrderDone();

}  // namespace qel
