// The process-wide glyph cache and the cached vector text. A show can carry, per font, a glyph
// cache entry (the outlines and metrics it uses from that font, format B) and, per text, a cached
// vector text entry (its lines as glyph pointers into the caches, format A), so that it looks the
// same where its fonts are missing. Texts the show lacks are built from the installed fonts into
// the same structures.
//
// FontCache and every glyph cache in it are guarded by GlyphCacheLock (re-entrant): any thread
// that builds or rasterizes text may call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"
#include "foundation/kvStrings.h"
#include "imaging/kvFontParams.h"
#include "imaging/kvRasterizerTypes.h"
#include "text/kvTextElement.h"
#include "text/kvVectorText.h"

namespace qel {

// A stored entry whose counts reach past its bytes.
QEL_EXCEPTION_CLASS(ECachedTextError, EStreamReadError);

class TGlyphData : public TRefObject {
  QEL_CLASS(TGlyphData, TRefObject)
 public:
  TGlyphInfo Info;
  TPath Path;  // font units at Info.ID.Size
};

// What measuring reads of a cached glyph: its size, the bounds of its outline (Inked false for an
// outline of no points), its metrics as stored (Plain) and the extent the bounds give at its size.
struct TGlyphMeasure {
  float Size = 0;
  bool Inked = false;
  TInkBox Ink;
  TGlyphExtent Plain, Extent;
};

// Whose glyph numbers a cache holds. A show's glyph cache of a face numbers the glyphs of the face
// the show was made with, which need not be the installed face of that name: the two never share a
// cache, though their keys are equal.
enum class TGlyphSource : uint8_t { Installed, Show };

// A glyph's entry is not changed once it is in the list.
class TGlyphCache : public TRefObject {
  QEL_CLASS(TGlyphCache, TRefObject)
 public:
  TGlyphData* FindGlyph(uint16_t glyph, int32_t& index);

 private:
  using TIndexPage = std::array<int32_t, 256>;

 public:
  // The measures of the glyphs FindGlyph finds, for a run of look-ups under one hold of the lock
  // rather than a lock and a check of the index each: valid while the caller holds the lock and
  // no glyph is added.
  class TMeasureIndex {
   public:
    TMeasureIndex() = default;  // of no glyphs
    TMeasureIndex(const std::unique_ptr<TIndexPage>* pages, size_t pageCount, const TGlyphMeasure* measures)
        : pages_(pages), pageCount_(pageCount), measures_(measures) {}
    // Nil for none.
    const TGlyphMeasure* Find(uint16_t glyph) const {
      const int32_t index = IndexOf(glyph);
      return index < 0 ? nullptr : measures_ + index;
    }
    int32_t IndexOf(uint16_t glyph) const {
      const size_t page = glyph >> 8;
      return page < pageCount_ && pages_[page] ? (*pages_[page])[glyph & 255] : -1;
    }

   private:
    const std::unique_ptr<TIndexPage>* pages_ = nullptr;
    size_t pageCount_ = 0;
    const TGlyphMeasure* measures_ = nullptr;
  };
  TMeasureIndex Measures();
  // The info's key must be the cache's.
  TGlyphData* AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t& index);
  // Format B from the stream's position; the glyph list is emptied first. Counts that reach past
  // the stream's end raise ECachedTextError before anything is allocated for them. Only for a
  // cache no other thread can reach yet: it takes no lock.
  void LoadFromStream(TStream& stream);

  std::vector<Ref<TGlyphData>> Glyphs;
  UString Key;  // face name, ":", style words
  TGlyphSource Source = TGlyphSource::Installed;

 private:
  // Glyph number to its first index in Glyphs (-1 for none), so that a text of many glyphs over a
  // large cache is not quadratic: pages of 256 numbers, made as glyphs of the page arrive. It
  // covers the first indexed_ entries; entries appended since are added, and a list that shrank is
  // indexed anew.
  std::vector<std::unique_ptr<TIndexPage>> index_;
  size_t indexed_ = 0;
  int32_t IndexOf(uint16_t glyph) const;
  // Per entry of Glyphs, as indexed: measured once, and side by side, so that measuring a long
  // text neither copies nor scales outlines nor visits every entry's own record.
  std::vector<TGlyphMeasure> measures_;
  void SyncIndex();
};

class TFontCache : public TRefObject {
  QEL_CLASS(TFontCache, TRefObject)
 public:
  // Drops every glyph cache when the name differs from the current one.
  void SetCacheName(const UString& name);
  TGlyphCache* FindGlyphCache(TGlyphSource source, UStringView key, int32_t& index);
  void Add(Ref<TGlyphCache> cache);
  // A new show cache filled from the stream (format B) and added; a bad entry is not added and
  // its error passes on. The answer is a reference of the caller's: a reset may drop the cache
  // from the list at any time.
  Ref<TGlyphCache> LoadGlyphCache(TStream& stream);
  // The same for the entry of one key: an entry holding another key's glyphs is not added either
  // (ECachedTextError). It is checked before any other thread can see it.
  Ref<TGlyphCache> LoadGlyphCache(TStream& stream, UStringView expectedKey);
  void Clear();

  std::vector<Ref<TGlyphCache>> Caches;
  UString CacheName;

 private:
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(UStringView key) const { return std::hash<UStringView>{}(key); }
  };
  // Per source, a key's first index in Caches; rebuilt when Caches was changed past it.
  std::unordered_map<UString, int32_t, TKeyHash, std::equal_to<>> index_[2];
  size_t indexed_ = 0;
  void SyncIndex();
};

struct TGlyphPointer {
  uint16_t Glyph = 0;
  int32_t Key = 0;  // its line's font key: an index into the line's Keys
  int32_t X = 0;
  float Size = 0;
};

// The glyphs of a run share their font key: a line holds each run's key once, not once a glyph.
struct TGlyphLine {
  std::vector<TGlyphPointer> Pointers;
  std::vector<UString> Keys;
  // The key is added to Keys unless it is the last one there.
  TGlyphPointer& AddPointer(UStringView key, uint16_t glyph, int32_t x, float size);
  // Empty for an index outside Keys.
  const UString& KeyOf(const TGlyphPointer& p) const;
};

// Looks its glyphs up by font key and glyph index on every query; a glyph whose cache or entry is
// missing (or stored at size 0) draws nothing.
class TCachedVectorText : public TVectorText {
  QEL_CLASS(TCachedVectorText, TVectorText)
 public:
  TCachedVectorText(int32_t lineCount, TGlyphSource source);
  void GetGlyphMetrics(int32_t line, int32_t index, TVectorGlyphMetrics& metrics) override;
  void GetGlyphPath(int32_t line, int32_t index, TPath& path) override;
  int32_t GetGlyphCount(int32_t line) override;

  std::vector<TGlyphLine> Lines;
  // The caches its pointers name.
  const TGlyphSource Source;

 protected:
  // From the caches' ink boxes, each run of pointers of one key looked up once.
  void GetLineExtents(int32_t line, std::vector<TGlyphExtent>& extents) override;

 private:
  const TGlyphPointer* Pointer(int32_t line, int32_t index) const;
  TGlyphData* PointedGlyph(int32_t line, const TGlyphPointer& p) const;
};

// Set by the unit's start step before any worker runs, and cleared by its end step after the
// workers have stopped; the cache it names is owned by the unit.
extern TFontCache* FontCache;
std::recursive_mutex& GlyphCacheLock();

// A text of the lines built from the installed fonts; every glyph it uses is added to the cache.
// A font without outlines is built as "Arial".
Ref<TCachedVectorText> CreateCachedVectorText(const TFontParams& font, TStringList* lines);
// Format A; only a cached vector text can be saved.
void SaveCachedVectorText(TVectorText* text, TStream& stream);
using TFontKeyProc = std::function<void(const UString& key)>;
// Format A from position 0, its pointers naming the caches of source; onFontKey is told each glyph
// pointer's key. Counts that reach past the stream's end raise ECachedTextError, a short read
// EStreamReadError.
Ref<TCachedVectorText> LoadCachedVectorText(TStream& stream, TGlyphSource source, const TFontKeyProc& onFontKey);

void GlyphCacheInit();
void GlyphCacheDone();

}  // namespace qel
