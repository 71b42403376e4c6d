// Dynamic libraries: loaded from a file named by its absolute path (path macros expanded on
// request), or, through the one explicit entry point for it, as a system library by its bare
// name; entry points looked up by name.
#pragma once

#include "foundation/SysObj.h"
#include "foundation/UString.h"

namespace qel {

using TModuleHandle = void*;

// Loads the library file at an absolute path (either separator); nullptr for a relative name,
// which is never searched for, or when it does not load.
TModuleHandle LoadDynLibrary(const UString& name);
// Loads a library that the system provides, by its bare name ("libavcodec.so.59"), through the
// system's search order; nullptr for a name with a separator or when it does not load.
TModuleHandle LoadSystemLibrary(const UString& soname);
// Nothing for nullptr.
void UnloadDynLibrary(TModuleHandle handle);
// nullptr for a nullptr handle or a missing entry point.
void* GetProcAddressOf(TModuleHandle handle, UStringView name);

// One loaded library. Used by one thread at a time.
class TLib : public TRefObject {
  QEL_CLASS(TLib, TRefObject)

  // Loads at once when the name is not empty.
  TLib(const UString& name, bool expand);

  // Unloads first. With expand the name goes through ExpandPath and is loaded only when that
  // file exists; without, it must already be absolute. True when loaded.
  virtual bool Load(const UString& name, bool expand);
  // Unloads first, then LoadSystemLibrary; FullPath becomes the file the system chose.
  bool LoadSystem(const UString& soname);
  // Handle nullptr and both names emptied.
  void Unload();
  // nullptr for a nil library or a missing entry point.
  static void* GetProc(const TLib* lib, UStringView name);

  UString FileName;  // as given
  UString FullPath;  // what was loaded
  TModuleHandle Handle = nullptr;

 protected:
  void Dispose() override;
};

// Releases the library held and clears the holder.
void ReleaseLib(Ref<TLib>& holder);

}  // namespace qel
