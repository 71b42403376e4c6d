// The media store chain of an unpacked project: names beginning "%store%", "%styles%" or
// "%effects%" are looked up in a chain of store folders, one of them the main store and the
// others its mirrors. A store may hold link files (the file's name with ".qellnk" appended, an
// ini text with keys "item1", "item2", ... relative to the store's root) that say where a file
// went. For a show package there is no chain and a store name only has its "/" turned into "\".
//
// Paths here are written with "\" separators; the file calls take either.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"

namespace qel {

constexpr const char16_t* kLinkFileExtension = u".qellnk";

// How many link files a lookup follows before it gives up: a chain that loops back on itself
// then reads as a missing file instead of going round for ever.
constexpr int32_t kMaxLinkHops = 32;

// One store folder of the chain. Nodes do not change once made, so a chain may be read by any
// thread while holding a reference to its head.
class TVirtFileSystem : public TRefObject {
  QEL_CLASS(TVirtFileSystem, TRefObject)

 public:
  // The folder with "\" separators and one trailing "\". A mirror unless told otherwise.
  explicit TVirtFileSystem(UStringView folder);

  UString Root;
  Ref<TVirtFileSystem> Next;
  UString Name = u"Mirror";
  bool Mirror = true;

 protected:
  void Dispose() override;
};

// Replaces the chain by one node per folder, in list order; the node at mainIndex is the main
// store, every other a mirror. An empty folder gets no node (it would stand for the file-system
// root), but still counts for mainIndex. An empty list leaves no chain. Called on the thread that
// opens a project; lookups on other threads keep the chain they started with.
void SetupStoreChain(const std::vector<UString>& folders, int32_t mainIndex);
void FreeStoreChain();
// The first node, one reference for the caller; nil without a chain.
Ref<TVirtFileSystem> StoreChainHead();

// "/" replaced by "\".
UString ToBackslashes(UStringView path);
// True for a path with a drive, a share or a leading separator.
bool IsAbsoluteStorePath(UStringView path);
// The path to open for a store name: without a chain the name with "\" separators, otherwise
// the file found along the chain, the target of its link file, or where the main store would
// hold it. With a chain, "." and ".." are worked out after the macro's expansion; a name whose
// ".." would leave the store root it starts in gives "" (nothing to open).
UString ResolveStorePath(UStringView path);
// The text between the first two "%" (compared ignoring case): "%store%" gives what follows up to
// the next "%", "%styles%" and "%effects%" the same below "Slide Styles\" or "Transitions\";
// anything else leaves the path as it is.
UString ReplaceStoreMacro(UStringView path);

// Follows the link files of a file of a store. Lookups make it read-only: it then only reads
// link files, shared with other readers, and never creates or deletes one. A writable linker
// holds the target's link file open, unshared, for its life; it creates a missing one and deletes
// a link file that lists nothing when it goes.
class TFileLinker : public TRefObject {
  QEL_CLASS(TFileLinker, TRefObject)

 public:
  // An absolute fileName outside the root is an assertion failure; a relative one is taken below
  // the root. A link file that does not open raises EFileOpenError.
  TFileLinker(UStringView root, UStringView fileName, bool readOnly);

  // The file the name resolves to, or the name itself when there is none.
  UString GetPath() const { return Target.empty() ? FileName : Target; }

  UString FileName;
  // The existing file the name resolves to; after a missing file without a usable link, the last
  // name of the chain; empty when the chain of link files did not end.
  UString Target;
  UString Root;
  // Names read from the target's link file ("\" separators), each once.
  std::vector<UString> Items;
  bool ReadOnly = true;
  // A link file was read or made.
  bool Linked = false;

 protected:
  void Dispose() override;

 private:
  bool Load();
  void AddItem(const UString& item);

  Ref<TStream> LinkStream;
};

// Walks from a missing file along the "item1" of each link file, counting each missing name;
// the first existing name, or the last name when a link is missing or names nothing. Empty after
// kMaxLinkHops missing names.
UString FollowLinkFile(UStringView root, UStringView name, int32_t& count);

void VirtFileSystemDone();

}  // namespace qel
