#include "package/kvVirtFileSystem.h"

#include <mutex>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvIni.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtils.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvVirtFileSystem";

std::mutex g_chainLock;
Ref<TVirtFileSystem> g_chainHead;

UString WithTrailingBackslash(UString path) {
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path;
}

bool StartsWithFolded(UStringView text, UStringView prefix) {
  return text.size() >= prefix.size() && SameTextFolded(text.substr(0, prefix.size()), prefix);
}

bool IsUnderRoot(const TVirtFileSystem& node, UStringView path) {
  return !IsAbsoluteStorePath(path) || StartsWithFolded(path, node.Root);
}

UString LinkFileOf(UStringView file) { return UString(file) + kLinkFileExtension; }

// The link file as an ini document; read-only opens share it with other readers.
Ref<TIniFile> ReadLinkDocument(TStream& stream) {
  auto document = MakeRef<TIniFile>();
  stream.SetPosition(0);
  document->LoadFromStream(stream);
  return document;
}

Ref<TIniFile> ReadLinkFile(const UString& linkFile) {
  auto stream = MakeRef<TFileStream>(linkFile, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  return ReadLinkDocument(*stream);
}

// Whether a store (or, deep, a later one) holds the file or a link file that leads somewhere.
bool StoreHasFile(TVirtFileSystem* node, const UString& path, bool deep) {
  for (; node; node = node->Next.get()) {
    if (IsUnderRoot(*node, path)) {
      UString relative = IsAbsoluteStorePath(path) ? path.substr(node->Root.size()) : path;
      UString full = node->Root + relative;
      if (FileExists(full)) return true;
      if (FileExists(LinkFileOf(full))) {
        auto linker = MakeRef<TFileLinker>(node->Root, relative, true);
        if (!linker->Items.empty() || (!linker->Target.empty() && FileExists(linker->Target))) return true;
      }
      if (!deep || IsAbsoluteStorePath(path)) return false;
    } else if (!deep) {
      return false;
    }
  }
  return false;
}

// "." and ".." worked out; false when ".." would climb above the start: the drive, share or
// leading separator of an absolute path, the store root of a relative one.
bool CollapseStorePath(UString& path) {
  size_t prefix = size_t(GetDrivePartLength(path));
  while (prefix < path.size() && path[prefix] == u'\\') ++prefix;
  std::vector<UString> parts;
  size_t at = prefix;
  while (at <= path.size()) {
    size_t end = path.find(u'\\', at);
    if (end == UString::npos) end = path.size();
    UString part = path.substr(at, end - at);
    if (part == u"..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  UString out = path.substr(0, prefix);
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? u"\\" : u"") + parts[i];
  path = std::move(out);
  return true;
}

UString StoreResolve(TVirtFileSystem* node, const UString& path) {
  bool absolute = IsAbsoluteStorePath(path);
  for (; node; node = node->Next.get()) {
    if (!IsUnderRoot(*node, path)) continue;
    UString full = absolute ? path : node->Root + path;
    if (FileExists(full)) return full;
    if (FileExists(LinkFileOf(full))) return MakeRef<TFileLinker>(node->Root, full, true)->GetPath();
    if (absolute) return path;
    TVirtFileSystem* next = node->Next.get();
    if (!next || !(node->Mirror || StoreHasFile(next, path, true))) return full;
  }
  return path;
}

}  // namespace

// ---- TVirtFileSystem ------------------------------------------------------------------------------

TVirtFileSystem::TVirtFileSystem(UStringView folder) : Root(WithTrailingBackslash(ToBackslashes(folder))) {}

void TVirtFileSystem::Dispose() {
  // Released one by one so that a long chain does not unwind recursively.
  Ref<TVirtFileSystem> next = std::move(Next);
  while (next && next->RefCount() == 1) next = std::move(next->Next);
  inherited::Dispose();
}

void SetupStoreChain(const std::vector<UString>& folders, int32_t mainIndex) {
  Ref<TVirtFileSystem> head;
  TVirtFileSystem* tail = nullptr;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].empty()) continue;
    auto node = MakeRef<TVirtFileSystem>(folders[i]);
    node->Mirror = static_cast<int64_t>(i) != mainIndex;
    TVirtFileSystem* added = node.get();
    if (tail) tail->Next = std::move(node);
    else head = std::move(node);
    tail = added;
  }
  std::lock_guard guard(g_chainLock);
  std::swap(g_chainHead, head);
}

void FreeStoreChain() { SetupStoreChain({}, 0); }

Ref<TVirtFileSystem> StoreChainHead() {
  std::lock_guard guard(g_chainLock);
  return g_chainHead;
}

// ---- paths ----------------------------------------------------------------------------------------

UString ToBackslashes(UStringView path) {
  UString out(path);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

bool IsAbsoluteStorePath(UStringView path) {
  return GetDrivePartLength(path) > 0 || (!path.empty() && IsPathDelimiter(path[0]));
}

UString ReplaceStoreMacro(UStringView path) {
  size_t first = path.find(u'%');
  if (first == UStringView::npos) return UString(path);
  size_t second = path.find(u'%', first + 1);
  if (second == UStringView::npos) return UString(path);
  UStringView macro = path.substr(first, second - first + 1);
  UStringView rest = path.substr(second + 1);
  rest = rest.substr(0, rest.find(u'%'));
  if (SameTextFolded(macro, u"%store%")) return UString(rest);
  if (SameTextFolded(macro, u"%styles%")) return u"Slide Styles\\" + UString(rest);
  if (SameTextFolded(macro, u"%effects%")) return u"Transitions\\" + UString(rest);
  return UString(path);
}

UString ResolveStorePath(UStringView path) {
  UString p = ToBackslashes(path);
  Ref<TVirtFileSystem> head = StoreChainHead();
  if (!head) return p;
  // The separator after the macro would make the rest look absolute.
  UString rest = ReplaceStoreMacro(p);
  if (rest != p && !rest.empty() && rest[0] == u'\\') rest.erase(0, 1);
  // Worked out after the macro's expansion: a ".." of the name never leads out of the stores.
  UString collapsed = rest;
  if (!CollapseStorePath(collapsed)) return {};
  if (IsAbsoluteStorePath(rest))
    for (TVirtFileSystem* node = head.get(); node; node = node->Next.get())
      if (StartsWithFolded(rest, node->Root) && !StartsWithFolded(collapsed, node->Root)) return {};
  return StoreResolve(head.get(), collapsed);
}

// ---- TFileLinker ----------------------------------------------------------------------------------

UString FollowLinkFile(UStringView root, UStringView name, int32_t& count) {
  UString current(name);
  for (int32_t hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (FileExists(current)) return current;
    ++count;
    UString linkFile = LinkFileOf(current);
    if (!FileExists(linkFile)) return current;
    UString item = TIniItem::GetString(TIniList::FindKey(ReadLinkFile(linkFile).get(), u"item1"));
    if (item.empty()) return current;
    current = UString(root) + ToBackslashes(item);
  }
  return {};
}

TFileLinker::TFileLinker(UStringView root, UStringView fileName, bool readOnly)
    : Root(WithTrailingBackslash(ToBackslashes(root))), ReadOnly(readOnly) {
  FileName = ToBackslashes(fileName);
  if (IsAbsoluteStorePath(FileName)) {
    QEL_ASSERT(StartsWithFolded(FileName, Root), "$ TFileLinker.Create: AFileName Error");
  } else {
    FileName = Root + FileName;
  }
  if (FileExists(FileName)) Target = FileName;
  Linked = Load();
}

void TFileLinker::Dispose() {
  LinkStream.reset();
  if (!ReadOnly && Items.empty() && !Target.empty()) {
    UString linkFile = LinkFileOf(Target);
    if (FileExists(linkFile)) ForceDeleteFile(linkFile);
  }
  Items.clear();
  inherited::Dispose();
}

void TFileLinker::AddItem(const UString& item) {
  for (const UString& known : Items)
    if (SameFileName(known, item)) return;
  Items.push_back(item);
}

bool TFileLinker::Load() {
  if (Target.empty()) {
    int32_t count = 0;
    Target = FollowLinkFile(Root, FileName, count);
    if (count > 1) AddItem(FileName.substr(Root.size()));
  }
  // A chain of link files that never ended: nothing to read or to make.
  if (Target.empty()) return false;
  UString linkFile = LinkFileOf(Target);
  uint32_t access = ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  if (FileExists(linkFile)) {
    Ref<TStream> stream = MakeRef<TFileStream>(linkFile, access, ReadOnly ? FILE_SHARE_READ : 0, OPEN_EXISTING);
    Ref<TIniFile> document = ReadLinkDocument(*stream);
    for (int32_t n = 1;; ++n) {
      TIniItem* key = TIniList::FindKeyNumbered(document.get(), u"item", n);
      if (!key) break;
      AddItem(ToBackslashes(TIniItem::GetString(key)));
    }
    if (!ReadOnly) LinkStream = std::move(stream);
    return true;
  }
  if (ReadOnly) return false;
  ForceDirectories(ExtractParentDir(linkFile, false));
  LinkStream = MakeRef<TFileStream>(linkFile, access, 0, CREATE_ALWAYS);
  return true;
}

void VirtFileSystemDone() { FreeStoreChain(); }

}  // namespace qel
