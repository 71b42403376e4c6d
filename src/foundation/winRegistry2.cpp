/*
 * Wraps the platform layer's registry calls, which take UTF-8 and answer status codes, in methods
 * that take UTF-16 text and answer a boolean. The virtual wrappers work on the key they are given
 * and leave the object's own state alone. Open stores one key in Key and Opened, and ValueSize,
 * ReadString and ReadStringDef read from that key, so without a successful Open they act as if the
 * value were missing. NewRegistry gives objects only between RegistryInit and RegistryDone.
 */
#include "foundation/winRegistry2.h"

#include <vector>

#include "foundation/winFileAPI.h"

namespace qel {

bool TRegistry::EnumKey(HKEY key, uint32_t index, UString& name) {
  std::string utf8;
  if (plat::RegEnumKey(key, index, utf8) != plat::kRegSuccess) return false;
  name = Utf8ToU(utf8);
  return true;
}

bool TRegistry::CreateKey(HKEY key, UStringView subkey, uint32_t access, HKEY& newKey) {
  return plat::RegCreateKey(key, UToUtf8(subkey), access, newKey) == plat::kRegSuccess;
}

bool TRegistry::DeleteKey(HKEY key, UStringView subkey) {
  return plat::RegDeleteKey(key, UToUtf8(subkey)) == plat::kRegSuccess;
}

bool TRegistry::OpenKey(HKEY key, UStringView subkey, uint32_t access, HKEY& openedKey) {
  return plat::RegOpenKey(key, UToUtf8(subkey), access, openedKey) == plat::kRegSuccess;
}

bool TRegistry::CloseKey(HKEY key) { return plat::RegCloseKey(key) == plat::kRegSuccess; }

bool TRegistry::SaveKey(HKEY key, UStringView fileName) {
  return plat::RegSaveKey(key, NativeFileName(fileName)) == plat::kRegSuccess;
}

// The name is assigned only on success, while type and dataSize go straight to the platform call.
bool TRegistry::EnumValue(HKEY key, uint32_t index, UString& name, uint32_t& type, uint32_t& dataSize,
                          uint8_t* data) {
  std::string utf8;
  if (plat::RegEnumValue(key, index, utf8, &type, data, &dataSize) != plat::kRegSuccess) return false;
  name = Utf8ToU(utf8);
  return true;
}

bool TRegistry::DeleteValue(HKEY key, UStringView name) {
  return plat::RegDeleteValue(key, UToUtf8(name)) == plat::kRegSuccess;
}

bool TRegistry::QueryValue(HKEY key, UStringView name, uint32_t* type, uint8_t* data, uint32_t& dataSize) {
  return plat::RegQueryValue(key, UToUtf8(name), type, data, &dataSize) == plat::kRegSuccess;
}

bool TRegistry::SetValue(HKEY key, UStringView name, uint32_t type, const uint8_t* data, uint32_t size) {
  return plat::RegSetValue(key, UToUtf8(name), type, data, size) == plat::kRegSuccess;
}

bool TRegistry::WriteValue(HKEY key, UStringView name, uint32_t type, const uint8_t* data, uint32_t /*extra*/,
                           uint32_t size) {
  return SetValue(key, name, type, data, size);
}

bool TRegistry::Open(HKEY root, UStringView subkey, int32_t mode) {
  Close();
  // Any mode other than write or all-access, including an unknown number, opens for reading.
  uint32_t access = mode == kRegistryWrite ? KEY_WRITE : mode == kRegistryAllAccess ? KEY_ALL_ACCESS : KEY_READ;
  Opened = OpenKey(root, subkey, access, Key);
  // Keeps Key at 0 whenever Opened is false, whatever the failed call left in it.
  if (!Opened) Key = 0;
  return Opened;
}

// May be called repeatedly. The result of CloseKey is dropped, so the object counts as closed even
// when that call fails.
void TRegistry::Close() {
  if (!Opened) return;
  CloseKey(Key);
  Opened = false;
  Key = 0;
}

int32_t TRegistry::ValueSize(UStringView name) {
  uint32_t size = 0;
  // A size above 0x7FFFFFFF would turn negative in the signed result, so it is answered like a
  // missing value.
  if (!Opened || !QueryValue(Key, name, nullptr, nullptr, size) || size > 0x7FFFFFFFu) return -1;
  return static_cast<int32_t>(size);
}

bool TRegistry::ReadString(UStringView name, UString& text) {
  int32_t size = ValueSize(name);
  if (size < 0) return false;
  text.clear();
  // Must come before the character count below: 0 or 1 byte would give 0 - 1 = -1, a huge number
  // once cast to size_t.
  if (size < 3) return true;
  // Room for every byte: a value of odd size must not run past a buffer sized in characters.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  uint32_t stored = static_cast<uint32_t>(size);
  if (!QueryValue(Key, name, nullptr, bytes.data(), stored)) return false;
  // With 8 bytes this is 8 / 2 - 1 = 3 characters; 9 bytes also give 3, the odd byte being
  // ignored.
  size_t chars = static_cast<size_t>(size / 2 - 1);
  text.resize(chars);
  // The low byte comes first: 0x41 followed by 0x04 gives 0x0441.
  for (size_t i = 0; i < chars; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return true;
}

// The default stands in only for a failed read; a value that is present but empty gives the empty
// text.
UString TRegistry::ReadStringDef(UStringView name, UStringView def) {
  UString text;
  return ReadString(name, text) ? text : UString(def);
}

void TRegistry::Dispose() {
  Close();
  inherited::Dispose();
}

TRegistryFactory RegistryFactory = nullptr;

Ref<TRegistry> NewRegistry() { return RegistryFactory ? RegistryFactory() : nullptr; }

static Ref<TRegistry> CreatePlainRegistry() { return MakeRef<TRegistry>(); }

void RegistryInit() { RegistryFactory = &CreatePlainRegistry; }

void RegistryDone() { RegistryFactory = nullptr; }

}  // namespace qel
