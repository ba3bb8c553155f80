#include "korvo/platform/registry.h"

#include <windows.h>

#include <vector>

namespace korvo {

static HKEY RootKey(uint32_t root) {
  switch (root) {
    case HKEY_CURRENT_USER_ROOT:
      return HKEY_CURRENT_USER;
    case HKEY_LOCAL_MACHINE_ROOT:
      return HKEY_LOCAL_MACHINE;
    default:
      return nullptr;
  }
}

static bool IsText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

uint32_t PlatformRegistryRead(uint32_t root, const std::string& key, const std::string& value_name,
                              uint32_t* type, std::string* data) {
  HKEY base = RootKey(root);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  HKEY opened = nullptr;
  LONG status = RegOpenKeyExA(base, key.c_str(), 0, KEY_READ, &opened);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);

  // The size may change between the two calls when someone writes the value meanwhile; retry
  // with the size the system reports then.
  DWORD kind = REG_NONE;
  std::vector<BYTE> bytes(256);
  for (;;) {
    DWORD size = static_cast<DWORD>(bytes.size());
    status = RegQueryValueExA(opened, value_name.c_str(), nullptr, &kind, bytes.data(), &size);
    if (status == ERROR_MORE_DATA) {
      bytes.resize(size > bytes.size() ? size : bytes.size() * 2);
      continue;
    }
    if (status == ERROR_SUCCESS) bytes.resize(size);
    break;
  }
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);

  size_t length = bytes.size();
  if (IsText(kind) && length > 0 && bytes[length - 1] == 0) --length;
  if (type != nullptr) *type = kind;
  if (data != nullptr) data->assign(reinterpret_cast<const char*>(bytes.data()), length);
  return 0;
}

uint32_t PlatformRegistryWriteForTest(uint32_t root, const std::string& key,
                                      const std::string& value_name, uint32_t type,
                                      const std::string& data) {
  HKEY base = RootKey(root);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  HKEY created = nullptr;
  LONG status = RegCreateKeyExA(base, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                nullptr, &created, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  status =
      RegSetValueExA(created, value_name.c_str(), 0, type,
                     reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  RegCloseKey(created);
  return static_cast<uint32_t>(status);
}

uint32_t PlatformRegistryDeleteKeyForTest(uint32_t root, const std::string& key) {
  HKEY base = RootKey(root);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  return static_cast<uint32_t>(RegDeleteKeyA(base, key.c_str()));
}

}  // namespace korvo
