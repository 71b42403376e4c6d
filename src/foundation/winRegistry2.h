// Registry access: a thin object over the registry calls with one open key at a time, wrappers
// that answer success as a boolean, and the string reader the shell-icon lookups use. The registry
// itself is the ini-backed key store of the platform layer.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "platform/os/registry.h"

namespace qel {

using HKEY = plat::RegKey;
constexpr HKEY HKEY_CLASSES_ROOT = plat::kRegClassesRoot;
constexpr HKEY HKEY_CURRENT_USER = plat::kRegCurrentUser;
constexpr HKEY HKEY_LOCAL_MACHINE = plat::kRegLocalMachine;
constexpr HKEY HKEY_USERS = plat::kRegUsers;
constexpr HKEY HKEY_CURRENT_CONFIG = plat::kRegCurrentConfig;

constexpr uint32_t KEY_READ = plat::kRegKeyRead;
constexpr uint32_t KEY_WRITE = plat::kRegKeyWrite;
constexpr uint32_t KEY_ALL_ACCESS = plat::kRegKeyAllAccess;

constexpr uint32_t REG_NONE = plat::kRegNone;
constexpr uint32_t REG_SZ = plat::kRegSz;
constexpr uint32_t REG_EXPAND_SZ = plat::kRegExpandSz;
constexpr uint32_t REG_BINARY = plat::kRegBinary;
constexpr uint32_t REG_DWORD = plat::kRegDword;
constexpr uint32_t REG_MULTI_SZ = plat::kRegMultiSz;
constexpr uint32_t REG_QWORD = plat::kRegQword;

// Access modes of TRegistry::Open.
constexpr int32_t kRegistryRead = 0;
constexpr int32_t kRegistryWrite = 1;
constexpr int32_t kRegistryAllAccess = 2;

// One thread at a time; each thread that needs the registry makes its own object.
class TRegistry : public TRefObject {
  QEL_CLASS(TRegistry, TRefObject)

 public:
  // The wrappers: true when the call succeeds. Names arrive whole, however long.
  virtual bool EnumKey(HKEY key, uint32_t index, UString& name);
  virtual bool CreateKey(HKEY key, UStringView subkey, uint32_t access, HKEY& newKey);
  virtual bool DeleteKey(HKEY key, UStringView subkey);
  virtual bool OpenKey(HKEY key, UStringView subkey, uint32_t access, HKEY& openedKey);
  virtual bool CloseKey(HKEY key);
  // The key and its subtree in the store's own text format, into a new file.
  virtual bool SaveKey(HKEY key, UStringView fileName);
  // With data nil, dataSize receives the size; otherwise it gives the buffer's capacity and
  // receives the bytes stored.
  virtual bool EnumValue(HKEY key, uint32_t index, UString& name, uint32_t& type, uint32_t& dataSize, uint8_t* data);
  virtual bool DeleteValue(HKEY key, UStringView name);
  // type and data may be nil to ask for the size only.
  virtual bool QueryValue(HKEY key, UStringView name, uint32_t* type, uint8_t* data, uint32_t& dataSize);
  virtual bool SetValue(HKEY key, UStringView name, uint32_t type, const uint8_t* data, uint32_t size);
  // SetValue; extra is not used.
  virtual bool WriteValue(HKEY key, UStringView name, uint32_t type, const uint8_t* data, uint32_t extra,
                          uint32_t size);

  // Closes any open key, then opens the subkey below the root with the access of the mode
  // (kRegistryRead, kRegistryWrite, kRegistryAllAccess); answers whether a key is open.
  bool Open(HKEY root, UStringView subkey, int32_t mode);
  void Close();
  // The byte size of a value of the open key; -1 when no key is open or the value is missing.
  int32_t ValueSize(UStringView name);
  // The value's bytes read as UTF-16 whatever its type; the last character is taken for the
  // terminating zero and dropped. A value of fewer than 3 bytes is the empty text.
  bool ReadString(UStringView name, UString& text);
  UString ReadStringDef(UStringView name, UStringView def);

  HKEY Key = 0;
  bool Opened = false;

 protected:
  void Dispose() override;
};

// Installed by the unit's start step; nil before it and after its end step.
using TRegistryFactory = Ref<TRegistry> (*)();
extern TRegistryFactory RegistryFactory;
// A new registry object from the factory; nil when none is installed.
Ref<TRegistry> NewRegistry();

void RegistryInit();
void RegistryDone();

}  // namespace qel
