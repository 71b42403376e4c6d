// Sources with controllable behaviour and zlib-made test data for the package stream tests.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvStream.h"

namespace pkgtest {

using Bytes = std::vector<uint8_t>;

// A stream over a byte vector seen at positions Base .. Base + size: it can give fewer bytes per
// call than asked, claim a size it does not have, throw from reads, and records where it was read.
class TProbeStream : public qel::TStream {
  QEL_CLASS(TProbeStream, qel::TStream)

 public:
  explicit TProbeStream(Bytes bytes = {}, int64_t base = 0) : Data(std::move(bytes)), Base(base), Pos(base) {}

  int64_t GetPosition() override { return Pos; }
  void SetPosition(int64_t p) override { Pos = p; }
  int64_t GetSize() override { return ClaimedSize >= 0 ? ClaimedSize : Base + static_cast<int64_t>(Data.size()); }
  void SetSize(int64_t n) override { Data.resize(static_cast<size_t>(n - Base)); }
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    if (ThrowOnRead) throw qel::EStreamReadError("probe read failed");
    Reads.push_back({Pos, count});
    int64_t at = Pos - Base;
    int64_t n = std::min<int64_t>({count, MaxPerCall, static_cast<int64_t>(Data.size()) - at,
                                   static_cast<int64_t>(buffer.size()) - offset});
    if (n <= 0 || at < 0) return 0;
    std::memcpy(buffer.data() + offset, Data.data() + at, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    int64_t at = Pos - Base;
    int64_t n = std::min<int64_t>({count, MaxPerCall, WriteRoom});
    if (n <= 0 || at < 0) return 0;
    if (Data.size() < static_cast<size_t>(at + n)) Data.resize(static_cast<size_t>(at + n));
    std::memcpy(Data.data() + at, buffer.data() + offset, static_cast<size_t>(n));
    Pos += n;
    WriteRoom -= n;
    return static_cast<int32_t>(n);
  }

  Bytes Data;
  int64_t Base;
  int64_t Pos;
  int64_t ClaimedSize = -1;
  int64_t MaxPerCall = std::numeric_limits<int32_t>::max();
  int64_t WriteRoom = std::numeric_limits<int64_t>::max();
  bool ThrowOnRead = false;
  std::vector<std::pair<int64_t, int32_t>> Reads;
};

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Text-like data that compresses well, so small inputs stand for large outputs.
inline Bytes CompressibleBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("abcdefgh ijk\r\n"[rng() % 14]);
  return v;
}

// zlib's deflate: windowBits 15 makes zlib-wrapped data, -15 raw deflate.
inline Bytes Deflate(const Bytes& in, int windowBits, int level = 6, const Bytes* dictionary = nullptr) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (dictionary) deflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size()));
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline Bytes RawDeflate(const Bytes& in) { return Deflate(in, -15); }
inline Bytes ZlibDeflate(const Bytes& in) { return Deflate(in, 15); }

// Reads until the stream gives nothing, in pieces of the given sizes (cycled).
inline Bytes ReadToEnd(qel::TStream& s, const std::vector<int32_t>& pieces = {4096}) {
  Bytes out;
  for (size_t i = 0;; ++i) {
    int32_t want = pieces[i % pieces.size()];
    Bytes buf(static_cast<size_t>(want));
    int32_t got = s.Read(buf, want);
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

// The message of the E that body raises; "nothing raised" when it returns.
template <class E, class Body>
std::string RaisedMessage(Body body) {
  try {
    body();
  } catch (const E& e) {
    return e.what();
  }
  return "nothing raised";
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Checks that every object a test made was released.
class LeakCheckedTest : public testing::Test {
 protected:
  void SetUp() override { live_ = qel::LiveObjectCount(); }
  void TearDown() override { EXPECT_EQ(qel::LiveObjectCount(), live_) << "an object leaked"; }

 private:
  size_t live_ = 0;
};

}  // namespace pkgtest
