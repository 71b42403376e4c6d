/*
 * Appends text, spaces and line ends as bytes at Used in a saver's Buffer, asking for more
 * whenever the room up to Capacity runs out. WriteText encodes straight into the buffer, while
 * WriteBytes cuts its data into pieces that fit and hands them to Put. Growth and completion are
 * virtual, so the write methods need not know the target; the in-memory saver enlarges Buffer, and
 * its result is ready only after Finish has cut off the unused tail.
 */
#include "foundation/kvIniInterfaces.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvIniInterfaces";

namespace {

constexpr int32_t kIndentRun = 96;
constexpr int32_t kFirstCapacity = 4096;
// The longest UTF-8 sequence the encoder writes for one step.
constexpr int32_t kMaxSequence = 4;

}  // namespace

// ---- TTextSaver ---------------------------------------------------------------------------------

void TTextSaver::Dispose() {
  Finish();
  inherited::Dispose();
}

void TTextSaver::Put(std::span<const uint8_t> data) {
  QEL_ASSERT(!data.empty() && data.size() <= static_cast<size_t>(Capacity - Used), "");
  std::memcpy(Buffer.data() + Used, data.data(), data.size());
  Used += static_cast<int32_t>(data.size());
}

void TTextSaver::WriteObject(TTextWriter& writer) { writer.Save(*this); }

void TTextSaver::WriteBOM() {
  static constexpr uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
  WriteBytes(kBom, 0, sizeof kBom);
}

void TTextSaver::WriteIndent(int32_t n) {
  static constexpr uint8_t kSpaces[kIndentRun] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // An indent of 200 goes out as runs of 96, 96 and 8; zero or a negative n writes nothing.
  for (; n > 0; n -= kIndentRun) WriteBytes(kSpaces, 0, std::min(n, kIndentRun));
}

void TTextSaver::WriteText(UStringView text, int64_t start, int64_t count) {
  ClampedRange r = ClampRange1(text.size(), start, count);
  int64_t pos = static_cast<int64_t>(r.Offset) + 1;
  int64_t left = static_cast<int64_t>(r.Count);
  while (left > 0) {
    // Room for the longest sequence, so every run takes at least one unit.
    if (Capacity - Used < kMaxSequence) Grow();
    // The encoder moves this copy forward by the bytes it wrote and answers the text units it
    // took; Used follows only once progress is certain.
    int used = Used;
    int n = Utf8EncodeBuffer(text, pos, left, Buffer, used, Capacity);
    QEL_ASSERT(n > 0, "");
    Used = used;
    pos += n;
    left -= n;
  }
}

void TTextSaver::WriteLine(UStringView text) {
  WriteText(text, 1, static_cast<int64_t>(text.size()));
  NewLine();
}

void TTextSaver::NewLine() {
  static constexpr uint8_t kCrLf[] = {13, 10};
  if (Capacity - Used >= 2)
    Put(kCrLf);
  else
    WriteBytes(kCrLf, 0, 2);
}

void TTextSaver::WriteBytes(std::span<const uint8_t> data, int64_t start, int64_t count) {
  ClampedRange r = ClampRange0(data.size(), start, count);
  data = data.subspan(r.Offset, r.Count);
  while (!data.empty()) {
    if (Used == Capacity) Grow();
    size_t n = std::min(data.size(), static_cast<size_t>(Capacity - Used));
    Put(data.first(n));
    data = data.subspan(n);
  }
}

// ---- TBytesTextSaver ----------------------------------------------------------------------------

void TBytesTextSaver::Grow() {
  // Keeps the doubling inside int32_t: 536870912 may still become 1073741824, but the next
  // doubling is refused.
  QEL_ASSERT(Capacity <= std::numeric_limits<int32_t>::max() / 2, "");
  Capacity = Capacity == 0 ? kFirstCapacity : Capacity * 2;
  Buffer.resize(static_cast<size_t>(Capacity));
}

void TBytesTextSaver::Finish() {
  // With both counters at zero the next write reuses Buffer from its start, and a second Finish
  // empties it, so the result must be taken before either.
  Buffer.resize(static_cast<size_t>(Used));
  Used = 0;
  Capacity = 0;
}

}  // namespace qel
