// Registry stand-in: a key store shaped after the Windows registry calls, kept in ini-style text
// files. The per-user store, $XDG_CONFIG_HOME/lumetrix/registry.ini (else ~/.config/...), holds
// every root but HKEY_LOCAL_MACHINE; that root is read from the first machine-wide configuration
// folder ($XDG_CONFIG_DIRS, else /etc/xdg) that has lumetrix/registry.ini, and is read-only.
//
// The file: one section per key, named by its full path ("[HKEY_CURRENT_USER\Software\Lumetrix]");
// in it one line per value, the name quoted ("@" for the default value), then "=" and the data:
// "sz:" or "expand:" and the text, "dword:" and eight hexadecimal digits, or "hex(type):" and the
// bytes as hexadecimal pairs separated by commas. Backslashes, double quotes and control
// characters in names and texts are escaped ("\\", "\"", "\xHH"). Lines the store cannot read are
// kept and written back.
//
// Every call sees the file as it is on disk: a changed file is read again. A change is made under
// an exclusive lock on the store's folder and written to a new file that then replaces the old
// one, so a reader never sees half a file and two processes never lose each other's changes.
// Key and value names are UTF-8 and compare case-insensitively in ASCII. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

using RegKey = uint64_t;

constexpr RegKey kRegClassesRoot = 0x80000000u;
constexpr RegKey kRegCurrentUser = 0x80000001u;
constexpr RegKey kRegLocalMachine = 0x80000002u;
constexpr RegKey kRegUsers = 0x80000003u;
constexpr RegKey kRegCurrentConfig = 0x80000005u;

// Access masks numbered as the Windows ones; only whether writing is allowed counts.
constexpr uint32_t kRegKeyRead = 0x20019;
constexpr uint32_t kRegKeyWrite = 0x20006;
constexpr uint32_t kRegKeyAllAccess = 0xF003F;

// Value types.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Results, numbered as the Windows error codes.
constexpr int32_t kRegSuccess = 0;
constexpr int32_t kRegNotFound = 2;
constexpr int32_t kRegAccessDenied = 5;
constexpr int32_t kRegInvalidHandle = 6;
constexpr int32_t kRegInvalidParameter = 87;
constexpr int32_t kRegAlreadyExists = 183;
constexpr int32_t kRegMoreData = 234;
constexpr int32_t kRegNoMoreItems = 259;
// The store's file could not be read or written; nothing was changed.
constexpr int32_t kRegIoFailed = 1016;

// Subkey paths are split at "\"; empty parts (a leading "\" included) are skipped. An empty
// subkey opens the key itself again. A key part may not hold control characters.

// The key must exist. Write access is refused below HKEY_LOCAL_MACHINE.
int32_t RegOpenKey(RegKey key, std::string_view subkey, uint32_t access, RegKey& result);
// Opens the key, creating it and every missing key on the way.
int32_t RegCreateKey(RegKey key, std::string_view subkey, uint32_t access, RegKey& result);
// Root keys need no closing; closing one does nothing.
int32_t RegCloseKey(RegKey key);
// Deletes a key that has no subkeys (kRegAccessDenied otherwise); an empty subkey is the key
// itself. The key must be open for writing; a root is never deleted.
int32_t RegDeleteKey(RegKey key, std::string_view subkey);
// The name of the index-th subkey in case-insensitive order; kRegNoMoreItems past the last.
int32_t RegEnumKey(RegKey key, uint32_t index, std::string& name);

// The data calls follow the Windows rules: with data nil, size receives the data's size; with a
// buffer, size says its capacity on the way in and the bytes stored on the way out, and a buffer
// too small gives kRegMoreData with the size needed. type may be nil. An empty name is the
// default value.
int32_t RegQueryValue(RegKey key, std::string_view name, uint32_t* type, uint8_t* data, uint32_t* size);
// Values in the order they were first set; kRegNoMoreItems past the last.
int32_t RegEnumValue(RegKey key, uint32_t index, std::string& name, uint32_t* type, uint8_t* data, uint32_t* size);
int32_t RegSetValue(RegKey key, std::string_view name, uint32_t type, const uint8_t* data, uint32_t size);
int32_t RegDeleteValue(RegKey key, std::string_view name);
// Writes the key and its subtree, in the store's own format, into a new file; kRegAlreadyExists
// when the file exists.
int32_t RegSaveKey(RegKey key, const std::string& file);

}  // namespace plat
