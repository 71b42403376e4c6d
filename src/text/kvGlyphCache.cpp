#include "text/kvGlyphCache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "text/kvTextProducer.h"
#include "text/kvTextVectorizer.h"

namespace qel {

static constexpr const char* kUnitName = "kvGlyphCache";

TFontCache* FontCache = nullptr;

namespace {
Ref<TFontCache> g_fontCache;
}  // namespace

std::recursive_mutex& GlyphCacheLock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

using TCacheGuard = std::lock_guard<std::recursive_mutex>;

// Bytes each record takes at least, so that a count can be checked before it is believed.
constexpr int64_t kLineBytes = 4;
constexpr int64_t kPointerBytes = 4 + 4 + 2 + 4;
constexpr int64_t kGlyphHeadBytes = 2 + 5 * 4 + 4;  // before its point count
constexpr int64_t kGlyphBytes = kGlyphHeadBytes + 4;
constexpr int64_t kPathItemBytes = 12;

// Reads an entry through a buffer filled a chunk at a time, so that its many small records (a
// text entry holds a key for every glyph) are taken from memory rather than by a stream call
// each. Done puts the stream back just after the last byte taken.
class TEntryReader {
 public:
  explicit TEntryReader(TStream& stream) : stream_(stream), streamLeft_(stream.Remaining()) {}

  // What the stream holds beyond the bytes taken, as TStream::Remaining counts it.
  int64_t Remaining() const { return int64_t(end_ - at_) + streamLeft_; }

  // The next n bytes, valid until the next call; EStreamReadError when the stream has fewer.
  const uint8_t* Take(size_t n) {
    if (end_ - at_ < n) Fill(n);
    const uint8_t* p = buffer_.get() + at_;
    at_ += n;
    return p;
  }
  int32_t Int32() { return int32_t(ReadUInt32LE(Take(4), 0)); }

  // A count read from the entry: not negative, and its records fit in what remains.
  int32_t Count(int32_t count, int64_t bytesEach) const {
    if (count < 0 || int64_t(count) * bytesEach > Remaining())
      throw ECachedTextError(u"Cached text entry holds a count beyond its data");
    return count;
  }
  int32_t ReadCount(int64_t bytesEach) { return Count(Int32(), bytesEach); }

  void Done() {
    if (end_ > at_) stream_.SetPosition(stream_.GetPosition() - int64_t(end_ - at_));
    at_ = end_ = 0;
  }

 private:
  static constexpr int64_t kChunk = 64 * 1024;

  // At least n bytes buffered, and up to a chunk when the stream has them. n is checked against
  // Remaining by the callers that ask for much.
  void Fill(size_t n) {
    const size_t have = end_ - at_;
    if (at_ > 0 && have > 0) std::memmove(buffer_.get(), buffer_.get() + at_, have);
    at_ = 0;
    end_ = have;
    const size_t want = std::max<size_t>(n, size_t(std::clamp<int64_t>(Remaining(), 0, kChunk)));
    if (size_ < want) {
      // Not zeroed first: only bytes read are taken.
      auto larger = std::make_unique_for_overwrite<uint8_t[]>(want);
      if (have > 0) std::memcpy(larger.get(), buffer_.get(), have);
      buffer_ = std::move(larger);
      size_ = want;
    }
    while (end_ < n) {
      const int32_t ask = int32_t(std::min<size_t>(want - end_, 1 << 30));
      const int32_t got = stream_.ReadBytes({buffer_.get() + end_, size_t(ask)}, 0, ask);
      if (got <= 0) throw EStreamReadError();
      end_ += size_t(got);
      streamLeft_ -= got;
    }
  }

  TStream& stream_;
  int64_t streamLeft_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0, at_ = 0, end_ = 0;
};

// A key's characters (little-endian, as the processor holds them).
UString KeyOfBytes(const uint8_t* bytes, int32_t length) {
  UString key(size_t(length), u'\0');
  if (length > 0) std::memcpy(key.data(), bytes, size_t(length) * 2);
  return key;
}

bool KeyHasBytes(const UString& key, const uint8_t* bytes, int32_t length) {
  return key.size() == size_t(length) && (length == 0 || std::memcmp(key.data(), bytes, size_t(length) * 2) == 0);
}

UString ReadKey(TEntryReader& in) {
  const int32_t length = in.ReadCount(2);
  return KeyOfBytes(in.Take(size_t(length) * 2), length);
}

void WriteKey(TStream& stream, const UString& key) {
  stream.WriteInt32(int32_t(key.size()));
  for (char16_t c : key) stream.WriteWord(uint16_t(c));
}

// The cached glyph a pointer names; nil when its font's cache or the glyph is missing, or when
// the glyph was stored at no size (its outline could not be scaled).
TGlyphCache* FindLineCache(TGlyphSource source, const TGlyphLine& line, int32_t key) {
  int32_t index;
  return FontCache && key >= 0 && size_t(key) < line.Keys.size()
             ? FontCache->FindGlyphCache(source, line.Keys[size_t(key)], index)
             : nullptr;
}

TGlyphData* FindPointedGlyph(TGlyphSource source, const TGlyphLine& line, const TGlyphPointer& p) {
  int32_t index;
  TGlyphCache* cache = FindLineCache(source, line, p.Key);
  TGlyphData* data = cache ? cache->FindGlyph(p.Glyph, index) : nullptr;
  if (data && !(std::isfinite(data->Info.ID.Size) && data->Info.ID.Size != 0)) return nullptr;
  return data;
}

}  // namespace

// ---- TGlyphCache -------------------------------------------------------------------------------

int32_t TGlyphCache::IndexOf(uint16_t glyph) const {
  return TMeasureIndex(index_.data(), index_.size(), nullptr).IndexOf(glyph);
}

void TGlyphCache::SyncIndex() {
  if (indexed_ > Glyphs.size()) {
    index_.clear();
    measures_.clear();
    indexed_ = 0;
  }
  for (; indexed_ < Glyphs.size(); ++indexed_) {
    const TGlyphData& data = *Glyphs[indexed_];
    const uint16_t glyph = data.Info.ID.Glyph;
    if (index_.size() <= size_t(glyph >> 8)) index_.resize(size_t(glyph >> 8) + 1);
    std::unique_ptr<TIndexPage>& page = index_[glyph >> 8];
    if (!page) {
      page = std::make_unique<TIndexPage>();
      page->fill(-1);
    }
    if ((*page)[glyph & 255] < 0) (*page)[glyph & 255] = int32_t(indexed_);
    const TGlyphInfo& i = data.Info;
    TGlyphMeasure& m = measures_.emplace_back();
    m.Size = i.ID.Size;
    m.Plain = {i.A, i.B, i.C, i.Advance, i.Ascent, i.Descent, i.Height, 0};
    m.Extent = m.Plain;
    m.Inked = PathInkBox(data.Path, m.Ink);
    if (m.Inked) FoldInkBox(m.Ink, m.Extent);
  }
}

TGlyphCache::TMeasureIndex TGlyphCache::Measures() {
  TCacheGuard guard(GlyphCacheLock());
  SyncIndex();
  return {index_.data(), index_.size(), measures_.data()};
}

TGlyphData* TGlyphCache::FindGlyph(uint16_t glyph, int32_t& index) {
  TCacheGuard guard(GlyphCacheLock());
  SyncIndex();
  index = IndexOf(glyph);
  return index < 0 ? nullptr : Glyphs[size_t(index)].get();
}

TGlyphData* TGlyphCache::AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t& index) {
  TCacheGuard guard(GlyphCacheLock());
  QEL_ASSERT(info.ID.Key == Key, "");
  auto data = MakeRef<TGlyphData>();
  data->Info = info;
  data->Path = path;
  data->Path.Items.resize(size_t(std::max(path.Count, 0)));
  Glyphs.push_back(std::move(data));
  index = int32_t(Glyphs.size()) - 1;
  return Glyphs.back().get();
}

void TGlyphCache::LoadFromStream(TStream& stream) {
  // Only a cache no other thread has yet is read: the shared lock is not held over the show's
  // stream, which may be a slow read from a package.
  Glyphs.clear();
  index_.clear();
  measures_.clear();
  indexed_ = 0;
  TEntryReader in(stream);
  const int32_t count = in.ReadCount(kGlyphBytes);
  Key = ReadKey(in);
  Glyphs.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    auto data = MakeRef<TGlyphData>();
    TGlyphInfo& info = data->Info;
    const uint8_t* record = in.Take(kGlyphHeadBytes);
    info.ID.Glyph = ReadField<uint16_t>(record, 0);
    info.A = int32_t(ReadUInt32LE(record, 2));
    info.B = int32_t(ReadUInt32LE(record, 6));
    info.C = int32_t(ReadUInt32LE(record, 10));
    info.Advance = int32_t(int64_t(info.A) + info.B + info.C);
    info.Ascent = int32_t(ReadUInt32LE(record, 14));
    info.Descent = int32_t(ReadUInt32LE(record, 18));
    info.Height = int32_t(int64_t(info.Ascent) + info.Descent);
    info.ID.Size = ReadSingleLE(record, 22);
    const int32_t points = in.ReadCount(kPathItemBytes);
    data->Path.Items.resize(size_t(points));
    for (int32_t k = 0; k < points; ++k) {
      TPathItem& item = data->Path.Items[size_t(k)];
      const uint8_t* point = in.Take(kPathItemBytes);
      item.X = ReadSingleLE(point, 0);
      item.Y = ReadSingleLE(point, 4);
      item.Command = int32_t(ReadUInt32LE(point, 8));
      // Only the four outline kinds can be drawn.
      if (item.Command < kPathMove || item.Command > kPathCubic)
        throw ECachedTextError(u"Glyph cache entry holds an unknown outline point kind");
    }
    data->Path.Count = points;
    Glyphs.push_back(std::move(data));
  }
  in.Done();
}

// ---- TFontCache --------------------------------------------------------------------------------

void TFontCache::SetCacheName(const UString& name) {
  TCacheGuard guard(GlyphCacheLock());
  if (name == CacheName) return;
  CacheName = name;
  Clear();
}

void TFontCache::SyncIndex() {
  if (indexed_ > Caches.size()) {
    index_[0].clear();
    index_[1].clear();
    indexed_ = 0;
  }
  for (; indexed_ < Caches.size(); ++indexed_) {
    const TGlyphCache& c = *Caches[indexed_];
    index_[size_t(c.Source)].emplace(c.Key, int32_t(indexed_));
  }
}

TGlyphCache* TFontCache::FindGlyphCache(TGlyphSource source, UStringView key, int32_t& index) {
  TCacheGuard guard(GlyphCacheLock());
  SyncIndex();
  const auto& keys = index_[size_t(source)];
  const auto it = keys.find(key);
  if (it == keys.end() || size_t(it->second) >= Caches.size()) {
    index = -1;
    return nullptr;
  }
  index = it->second;
  return Caches[size_t(index)].get();
}

void TFontCache::Add(Ref<TGlyphCache> cache) {
  TCacheGuard guard(GlyphCacheLock());
  Caches.push_back(std::move(cache));
}

namespace {

Ref<TGlyphCache> ReadShowCache(TStream& stream) {
  auto cache = MakeRef<TGlyphCache>();
  cache->Source = TGlyphSource::Show;
  cache->LoadFromStream(stream);
  return cache;
}

}  // namespace

Ref<TGlyphCache> TFontCache::LoadGlyphCache(TStream& stream) {
  Ref<TGlyphCache> cache = ReadShowCache(stream);
  TCacheGuard guard(GlyphCacheLock());
  Caches.push_back(cache);
  return cache;
}

Ref<TGlyphCache> TFontCache::LoadGlyphCache(TStream& stream, UStringView expectedKey) {
  Ref<TGlyphCache> cache = ReadShowCache(stream);
  // A cache filed under another font's name serves none of the glyphs that asked for it, and
  // would be loaded again by every text that asks: the entry counts as broken.
  if (cache->Key != expectedKey)
    throw ECachedTextError(u"Glyph cache entry holds the glyphs of \"" + cache->Key + u"\"");
  TCacheGuard guard(GlyphCacheLock());
  Caches.push_back(cache);
  return cache;
}

void TFontCache::Clear() {
  TCacheGuard guard(GlyphCacheLock());
  Caches.clear();
  index_[0].clear();
  index_[1].clear();
  indexed_ = 0;
}

// ---- TCachedVectorText -------------------------------------------------------------------------

const UString& TGlyphLine::KeyOf(const TGlyphPointer& p) const {
  static const UString none;
  return p.Key >= 0 && size_t(p.Key) < Keys.size() ? Keys[size_t(p.Key)] : none;
}

TGlyphPointer& TGlyphLine::AddPointer(UStringView key, uint16_t glyph, int32_t x, float size) {
  if (Keys.empty() || Keys.back() != key) Keys.emplace_back(key);
  Pointers.push_back({glyph, int32_t(Keys.size()) - 1, x, size});
  return Pointers.back();
}

TCachedVectorText::TCachedVectorText(int32_t lineCount, TGlyphSource source) : Source(source) {
  LineCount = std::max(lineCount, 0);
  Lines.resize(size_t(LineCount));
}

const TGlyphPointer* TCachedVectorText::Pointer(int32_t line, int32_t index) const {
  if (line < 0 || size_t(line) >= Lines.size()) return nullptr;
  const auto& pointers = Lines[size_t(line)].Pointers;
  return index >= 0 && size_t(index) < pointers.size() ? &pointers[size_t(index)] : nullptr;
}

TGlyphData* TCachedVectorText::PointedGlyph(int32_t line, const TGlyphPointer& p) const {
  return FindPointedGlyph(Source, Lines[size_t(line)], p);
}

int32_t TCachedVectorText::GetGlyphCount(int32_t line) {
  return line >= 0 && size_t(line) < Lines.size() ? int32_t(Lines[size_t(line)].Pointers.size()) : 0;
}

void TCachedVectorText::GetGlyphMetrics(int32_t line, int32_t index, TVectorGlyphMetrics& m) {
  TCacheGuard guard(GlyphCacheLock());
  m = {};
  const TGlyphPointer* p = Pointer(line, index);
  if (!p) return;
  m.X = p->X;
  if (const TGlyphData* data = PointedGlyph(line, *p)) {
    const TGlyphInfo& i = data->Info;
    m.A = i.A, m.B = i.B, m.C = i.C, m.Advance = i.Advance;
    m.Ascent = i.Ascent, m.Descent = i.Descent, m.Height = i.Height;
  }
}

void TCachedVectorText::GetGlyphPath(int32_t line, int32_t index, TPath& path) {
  TCacheGuard guard(GlyphCacheLock());
  path.Count = 0;
  const TGlyphPointer* p = Pointer(line, index);
  const TGlyphData* data = p ? PointedGlyph(line, *p) : nullptr;
  if (!data) return;
  const float ratio = p->Size / data->Info.ID.Size;
  const int32_t count = data->Path.Count;
  path.Items.resize(size_t(count));
  for (int32_t k = 0; k < count; ++k) {
    const TPathItem& from = data->Path.Items[size_t(k)];
    path.Items[size_t(k)] = {float(double(from.X) * ratio), float(double(from.Y) * ratio), from.Command};
  }
  path.Count = count;
}

void TCachedVectorText::GetLineExtents(int32_t line, std::vector<TGlyphExtent>& extents) {
  TCacheGuard guard(GlyphCacheLock());
  const TGlyphLine& glyphLine = Lines[size_t(line)];
  const std::vector<TGlyphPointer>& pointers = glyphLine.Pointers;
  // Each extent is written whole as it is appended: none is zeroed first.
  extents.clear();
  extents.reserve(pointers.size());
  int32_t key = -1;
  // Nothing adds a glyph while the lock is held here: each run's look-ups share one index.
  TGlyphCache::TMeasureIndex measures;
  TPath scaled;
  for (size_t j = 0; j < pointers.size(); ++j) {
    const TGlyphPointer& p = pointers[j];
    if (p.Key != key) {
      key = p.Key;
      TGlyphCache* cache = FindLineCache(Source, glyphLine, key);
      measures = cache ? cache->Measures() : TGlyphCache::TMeasureIndex();
    }
    const TGlyphMeasure* data = measures.Find(p.Glyph);
    if (!data || !(std::isfinite(data->Size) && data->Size != 0)) {
      TGlyphExtent& e = extents.emplace_back();
      e.X = p.X;
      continue;
    }
    // The outline is scaled point by point, each rounded to single precision: an increasing map,
    // so the stored bounds scaled are the bounds of the scaled points, and at ratio 1 the stored
    // extent is the answer. Any other ratio scales the points themselves.
    const float ratio = p.Size / data->Size;
    const bool stored = ratio == 1 || !data->Inked;
    TGlyphExtent& e = extents.emplace_back(stored ? data->Extent : data->Plain);
    e.X = p.X;
    if (stored) continue;
    TInkBox box;
    if (std::isfinite(ratio) && ratio > 0) {
      const TInkBox& b = data->Ink;
      box = {float(double(b.MinX) * ratio), float(double(b.MaxX) * ratio), float(double(b.MinY) * ratio),
             float(double(b.MaxY) * ratio)};
    } else {
      GetGlyphPath(line, int32_t(j), scaled);
      if (!PathInkBox(scaled, box)) continue;
    }
    FoldInkBox(box, e);
  }
}

// ---- building, saving, loading -----------------------------------------------------------------

namespace {
// Glyphs a line's run is known to find in its cache, remembered by their number's low bits.
constexpr size_t kKnownGlyphSlots = 256;
}  // namespace

Ref<TCachedVectorText> CreateCachedVectorText(const TFontParams& requested, TStringList* lines) {
  Ref<TVectorizer> vectorizer = NewVectorizer();
  const int32_t lineCount = lines ? lines->GetCount() : 0;
  auto text = MakeRef<TCachedVectorText>(lineCount, TGlyphSource::Installed);
  if (!vectorizer) return text;
  TFontParams font = requested;
  if (!vectorizer->IsOutlineFont(font)) font.Name = DefaultFontParams.Name;
  vectorizer->GetOutlineFontMetrics(text->Metrics, font);
  TCacheGuard guard(GlyphCacheLock());
  for (int32_t i = 0; i < lineCount; ++i) {
    Ref<TTextElementEx> element = vectorizer->CreateTextElement(font, lines->GetString(i));
    const int32_t count = element->GetGlyphCount();
    text->Lines[size_t(i)].Pointers.reserve(size_t(std::max(count, 0)));
    // The glyphs of a run share a key: its cache is looked up once, not per glyph. A line repeats
    // few glyphs many times: those its cache is known to hold are not looked up again (a cache
    // only grows, and this holds the lock that guards it).
    TGlyphCache* cache = nullptr;
    std::array<uint32_t, kKnownGlyphSlots> held;  // a glyph's number plus one, in slot glyph % slots
    TGlyphInfo info;
    for (int32_t j = 0; j < count; ++j) {
      element->GetGlyphInfo(j, info);
      int32_t index;
      if (!cache || cache->Key != info.ID.Key) {
        cache = FontCache->FindGlyphCache(TGlyphSource::Installed, info.ID.Key, index);
        if (!cache) {
          auto made = MakeRef<TGlyphCache>();
          made->Key = info.ID.Key;
          cache = made.get();
          FontCache->Add(std::move(made));
        }
        held.fill(0);
      }
      uint32_t& slot = held[info.ID.Glyph % kKnownGlyphSlots];
      if (slot != uint32_t(info.ID.Glyph) + 1) {
        if (!cache->FindGlyph(info.ID.Glyph, index)) {
          TPath path;
          vectorizer->GetGlyphOutline(info.ID, path);
          cache->AddGlyph(info, path, index);
        }
        slot = uint32_t(info.ID.Glyph) + 1;
      }
      text->Lines[size_t(i)].AddPointer(info.ID.Key, info.ID.Glyph, info.X, info.ID.Size);
    }
  }
  return text;
}

void SaveCachedVectorText(TVectorText* text, TStream& stream) {
  auto* cached = As<TCachedVectorText>(text);
  QEL_ASSERT(cached, "");
  stream.WriteInt32(cached->LineCount);
  stream.WriteInt32(cached->Metrics.Ascent);
  stream.WriteInt32(cached->Metrics.Descent);
  stream.WriteSingle(cached->Metrics.UnderlinePosition);
  stream.WriteSingle(cached->Metrics.UnderlineThickness);
  stream.WriteSingle(cached->Metrics.StrikeOutPosition);
  stream.WriteSingle(cached->Metrics.StrikeOutThickness);
  for (const TGlyphLine& line : cached->Lines) {
    stream.WriteInt32(int32_t(line.Pointers.size()));
    for (const TGlyphPointer& p : line.Pointers) {
      stream.WriteInt32(p.X);
      stream.WriteSingle(p.Size);
      stream.WriteWord(p.Glyph);
      WriteKey(stream, line.KeyOf(p));
    }
  }
}

Ref<TCachedVectorText> LoadCachedVectorText(TStream& stream, TGlyphSource source, const TFontKeyProc& onFontKey) {
  stream.SetPosition(0);
  TEntryReader in(stream);
  const int32_t lineCount = in.ReadCount(kLineBytes);
  auto text = MakeRef<TCachedVectorText>(lineCount, source);
  TOutlineFontMetrics& m = text->Metrics;
  const uint8_t* head = in.Take(6 * 4);
  m.Ascent = int32_t(ReadUInt32LE(head, 0));
  m.Descent = int32_t(ReadUInt32LE(head, 4));
  m.UnderlinePosition = ReadSingleLE(head, 8);
  m.UnderlineThickness = ReadSingleLE(head, 12);
  m.StrikeOutPosition = ReadSingleLE(head, 16);
  m.StrikeOutThickness = ReadSingleLE(head, 20);
  for (TGlyphLine& line : text->Lines) {
    line.Keys.clear();
    const int32_t count = in.ReadCount(kPointerBytes);
    line.Pointers.reserve(size_t(count));
    for (int32_t j = 0; j < count; ++j) {
      // Pen, size, glyph and the key's length.
      const uint8_t* record = in.Take(kPointerBytes);
      TGlyphPointer& p = line.Pointers.emplace_back();
      p.X = int32_t(ReadUInt32LE(record, 0));
      p.Size = ReadSingleLE(record, 4);
      p.Glyph = ReadField<uint16_t>(record, 8);
      const int32_t length = in.Count(int32_t(ReadUInt32LE(record, 10)), 2);
      // The key of a run is made once: the pointers after its first only compare their bytes.
      const uint8_t* key = in.Take(size_t(length) * 2);
      if (line.Keys.empty() || !KeyHasBytes(line.Keys.back(), key, length))
        line.Keys.push_back(KeyOfBytes(key, length));
      p.Key = int32_t(line.Keys.size()) - 1;
      if (onFontKey) onFontKey(line.Keys.back());
    }
  }
  in.Done();
  return text;
}

void GlyphCacheInit() {
  GlyphCacheLock();
  TCacheGuard guard(GlyphCacheLock());
  if (!g_fontCache) g_fontCache = MakeRef<TFontCache>();
  FontCache = g_fontCache.get();
}

void GlyphCacheDone() {
  Ref<TFontCache> owned;
  {
    TCacheGuard guard(GlyphCacheLock());
    FontCache = nullptr;
    owned = std::move(g_fontCache);
  }
  // The glyphs are freed outside the lock: nothing else can reach them now.
}

}  // namespace qel
