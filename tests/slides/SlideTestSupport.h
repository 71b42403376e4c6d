// Slides of the tests: one "[S]" section whose root holds the given object blocks, loaded as the
// first slide of a show of one slide that runs 3000 ms from show time 0.
#pragma once

#include <string>

#include "foundation/IniTestSupport.h"
#include "slides/kvQelObjects4.h"

namespace qeltest {

inline std::string OneSlideShow(const std::string& children) {
  return "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nobject Container: Root\n" + children + "end\n";
}

// The slide of section "S" at width x height, brought to show time.
inline qel::Ref<qel::TQelSlide> LoadSlide(qel::TQelSlideHost* host, qel::TIniFile* doc, float width, float height,
                                          double time = 0) {
  using namespace qel;
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(host, 1, nullptr);
  slide->SetSize(width, height);
  slide->Load(TIniList::FindSection(doc, u"Main"), TIniList::FindSection(doc, u"S"),
              TIniList::FindSection(doc, u"Times"), 0, 0, 0, false);
  slide->UpdateAll(time, true);
  return slide;
}

}  // namespace qeltest
