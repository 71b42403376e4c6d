/*
 * Wraps the platform layer's library calls in handle functions, and lets TLib hold one handle with
 * the name asked for and the path used. Both of its loads unload first, so an object has one
 * library at most, and Dispose unloads what is left. The two free loaders split the names between
 * them: one takes paths from the root, the other names without a separator.
 */
#include "foundation/kvLibUtils.h"

#include "foundation/kvFileUtils.h"
#include "platform/os/process.h"

namespace qel {

TModuleHandle LoadDynLibrary(const UString& name) {
  // Only a path from the root names one file; anything else would be looked up somewhere.
  if (name.empty() || !IsPathDelimiter(name[0])) return nullptr;
  return plat::OpenLibraryFile(NativeFileName(name));
}

TModuleHandle LoadSystemLibrary(const UString& soname) {
  for (char16_t c : soname)
    if (IsPathDelimiter(c)) return nullptr;
  return plat::OpenSystemLibrary(UToUtf8(soname));
}

void UnloadDynLibrary(TModuleHandle handle) { plat::CloseLibrary(handle); }

void* GetProcAddressOf(TModuleHandle handle, UStringView name) {
  if (!handle) return nullptr;
  return plat::LibrarySymbol(handle, UToUtf8(name));
}

TLib::TLib(const UString& name, bool expand) {
  if (!name.empty()) Load(name, expand);
}

bool TLib::Load(const UString& name, bool expand) {
  Unload();
  FileName = name;
  if (expand) {
    // FullPath is set before the test, so after a failed load it still tells which file was tried.
    FullPath = ExpandPath(name);
    if (FileExists(FullPath)) Handle = LoadDynLibrary(FullPath);
  } else {
    FullPath = name;
    Handle = LoadDynLibrary(FullPath);
  }
  return Handle != nullptr;
}

bool TLib::LoadSystem(const UString& soname) {
  Unload();
  FileName = soname;
  Handle = LoadSystemLibrary(soname);
  // Without a handle there is no file to ask for, so the bare name stands in.
  FullPath = Handle ? FileAPIClass->GetModuleFileName(Handle) : soname;
  return Handle != nullptr;
}

void TLib::Unload() {
  if (Handle) UnloadDynLibrary(Handle);
  Handle = nullptr;
  FileName.clear();
  FullPath.clear();
}

void* TLib::GetProc(const TLib* lib, UStringView name) { return lib ? GetProcAddressOf(lib->Handle, name) : nullptr; }

void TLib::Dispose() {
  Unload();
  inherited::Dispose();
}

void ReleaseLib(Ref<TLib>& holder) { holder.reset(); }

}  // namespace qel
