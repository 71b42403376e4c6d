// What the picture generators of the slide host share: the row progress method through which
// they yield to playback, and the reader of the ":"-separated parameter fields of their names
// ("PresetedMask:", "Shadow: "). Names come from shows, so every field reads to a value: what
// does not parse, and numbers too large for their type, give the field's default.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

class TQelSlideHost;

// Told after each row of a generator's long loops; setting stop ends the loop there, and the
// partly made picture is still used.
using TGeneratorProgress = TEventMethod<void(TRefObject* sender, bool& stop)>;
// The host's load-yield rule as a progress method; the host must outlive the method's use.
TGeneratorProgress HostYieldMethod(TQelSlideHost& host);

class TNameFields {
 public:
  // Fields start at position start (0-based) of the name; a ":" is appended so that the last
  // field ends like the others. skipBlanks: blanks before each field are passed over.
  TNameFields(UStringView name, size_t start, bool skipBlanks)
      : Text(UString(name) + u':'), Pos(std::min(start, name.size())), SkipBlanks(skipBlanks) {}

  UStringView Next() {
    if (SkipBlanks)
      while (Pos < Text.size() && Text[Pos] == u' ') Pos++;
    const size_t colon = std::min(Text.find(u':', Pos), Text.size() - 1);
    const UStringView field = UStringView(Text).substr(Pos, colon - Pos);
    Pos = std::min(colon + 1, Text.size());
    return field;
  }
  // Everything after the fields read so far, without the appended ":".
  UStringView Rest() const {
    const size_t from = std::min(Pos, Text.size() - 1);
    return UStringView(Text).substr(from, Text.size() - 1 - from);
  }

  int32_t NextInt(int32_t def) {
    const UStringView field = Next();
    return field.empty() ? def : TByteString::FromUnicode(field).ToIntDef(def);
  }
  float NextFloat(float def) {
    const UStringView field = Next();
    if (field.empty()) return def;
    const double v = TByteString::FromUnicode(field).ToFloatDef(def);
    return std::isfinite(v) && std::fabs(v) <= FLT_MAX ? float(v) : def;
  }

 private:
  UString Text;
  size_t Pos;
  bool SkipBlanks;
};

}  // namespace qel
