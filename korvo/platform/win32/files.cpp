#include "korvo/platform/files.h"

#include <windows.h>

#include "korvo/platform/file_writes.h"

namespace korvo {

std::string PlatformNativePath(const std::string& path) { return path; }

// Whether the path names the NUL device as Win32 reads names: a last component NUL, without
// regard to case, whatever extension and trailing blanks follow ("C:\X\nul.txt" too).
static bool NamesNul(const std::string& path) {
  size_t start = path.find_last_of("\\/:");
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = path.find('.', start);
  if (end == std::string::npos) end = path.size();
  while (end > start && path[end - 1] == ' ') --end;
  if (end - start != 3) return false;
  const char* nul = "NUL";
  for (size_t i = 0; i < 3; ++i) {
    char c = path[start + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != nul[i]) return false;
  }
  return true;
}

// The one open of the backend: CreateFileA, and then a refusal (5) of whatever is no file on a
// disk (a console, NUL, a pipe, a device), which would make a reader wait for a peer or read
// without end. With line_sinks, NUL and a console are taken too (the core's logs), which take
// lines without a reader to wait for; a pipe and every other device stay refused (a pipe's write
// waits for its reader, a serial line's for its peer). INVALID_HANDLE_VALUE with *code set on a
// failure.
static HANDLE OpenDiskFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                           uint32_t* code, bool line_sinks = false) {
  *code = 0;
  HANDLE file = CreateFileA(path.c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD console_mode = 0;
  if (file == INVALID_HANDLE_VALUE) {
    *code = static_cast<uint32_t>(GetLastError());
  } else if (GetFileType(file) != FILE_TYPE_DISK &&
             !(line_sinks && GetFileType(file) == FILE_TYPE_CHAR &&
               (GetConsoleMode(file, &console_mode) || NamesNul(path)))) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    *code = ERROR_ACCESS_DENIED;
  }
  return file;
}

bool PlatformAppendToFile(const std::string& path, const void* data, size_t size) {
  DWORD saved = GetLastError();
  // Others may hold the file open for reading or appending too (a log being watched).
  uint32_t code = 0;
  HANDLE file = OpenDiskFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_ALWAYS, &code, true);
  if (file == INVALID_HANDLE_VALUE &&
      (lstrcmpiA(path.c_str(), "CON") == 0 || lstrcmpiA(path.c_str(), "CONOUT$") == 0)) {
    // A console opens for writing only with GENERIC_WRITE, which files are not appended with.
    file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD console_mode = 0;
    if (file != INVALID_HANDLE_VALUE && !GetConsoleMode(file, &console_mode)) {
      CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
    }
  }
  bool ok = file != INVALID_HANDLE_VALUE;
  if (ok) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
      DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) {
        ok = false;
        break;
      }
      p += written;
      left -= written;
    }
    if (!CloseHandle(file)) ok = false;
  }
  SetLastError(saved);
  return ok;
}

uint32_t PlatformDeleteFile(const std::string& path) {
  DWORD saved = GetLastError();
  uint32_t code = DeleteFileA(path.c_str()) ? 0 : static_cast<uint32_t>(GetLastError());
  SetLastError(saved);
  return code;
}

}  // namespace korvo

namespace korvo {

uint32_t PlatformFileAttributes(const std::string& path) {
  if (path.empty()) return kInvalidFileAttributes;
  DWORD saved = GetLastError();
  DWORD attributes = GetFileAttributesA(path.c_str());
  SetLastError(saved);
  return static_cast<uint32_t>(attributes);
}

uint32_t PlatformFindFiles(const std::string& pattern, PlatformFindVisitor visitor, void* user) {
  DWORD saved = GetLastError();
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    uint32_t code = static_cast<uint32_t>(GetLastError());
    SetLastError(saved);
    return code == 0 ? ERROR_FILE_NOT_FOUND : code;
  }
  do {
    if (visitor == nullptr || !visitor(data.cFileName, data.dwFileAttributes, user)) break;
  } while (FindNextFileA(find, &data));
  FindClose(find);
  SetLastError(saved);
  return 0;
}

PlatformFile PlatformOpenFile(const std::string& path, PlatformOpenMode mode, uint32_t* error) {
  DWORD saved = GetLastError();
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disposition = OPEN_EXISTING;
  switch (mode) {
    case PlatformOpenMode::kReadExclusive:
      share = 0;
      break;
    case PlatformOpenMode::kRead:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    case PlatformOpenMode::kAppend:
      access = GENERIC_WRITE;
      share = FILE_SHARE_READ | FILE_SHARE_DELETE;  // its writer may move it aside while open
      disposition = OPEN_ALWAYS;
      break;
    case PlatformOpenMode::kCreate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  uint32_t code = 0;
  HANDLE file = OpenDiskFile(path, access, share, disposition, &code);
  if (file != INVALID_HANDLE_VALUE && mode == PlatformOpenMode::kAppend) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file, zero, nullptr, FILE_END)) {
      code = static_cast<uint32_t>(GetLastError());
      CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
    }
  }
  if (error != nullptr) *error = code;
  SetLastError(saved);
  return file == INVALID_HANDLE_VALUE ? kPlatformNoFile : reinterpret_cast<PlatformFile>(file);
}

static HANDLE HandleOf(PlatformFile file) { return reinterpret_cast<HANDLE>(file); }

uint32_t PlatformCloseFile(PlatformFile file) {
  if (file == kPlatformNoFile) return 0;
  DWORD saved = GetLastError();
  uint32_t code = CloseHandle(HandleOf(file)) ? 0 : static_cast<uint32_t>(GetLastError());
  SetLastError(saved);
  return code;
}

uint32_t PlatformReadFile(PlatformFile file, void* buffer, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  DWORD saved = GetLastError();
  DWORD got = 0;
  uint32_t code = ReadFile(HandleOf(file), buffer, size, &got, nullptr)
                      ? 0
                      : static_cast<uint32_t>(GetLastError());
  if (code == ERROR_HANDLE_EOF) code = 0;
  if (done != nullptr) *done = got;
  SetLastError(saved);
  return code;
}

uint32_t PlatformWriteFile(PlatformFile file, const void* data, uint32_t size, uint32_t* written) {
  if (written != nullptr) *written = 0;
  DWORD saved = GetLastError();
  const char* p = static_cast<const char*>(data);
  uint32_t left = size, code = 0;
  while (left > 0) {
    DWORD allowed = TakeFileWriteAllowance(left);
    if (allowed == 0) {
      code = ERROR_DISK_FULL;
      break;
    }
    DWORD done = 0;
    if (!WriteFile(HandleOf(file), p, allowed, &done, nullptr)) {
      code = static_cast<uint32_t>(GetLastError());
      break;
    }
    if (done == 0) {
      code = ERROR_DISK_FULL;
      break;
    }
    p += done;
    left -= done;
  }
  if (written != nullptr) *written = size - left;
  SetLastError(saved);
  return code;
}

uint32_t PlatformFileSize(PlatformFile file, uint64_t* size) {
  DWORD saved = GetLastError();
  LARGE_INTEGER value;
  uint32_t code = GetFileSizeEx(HandleOf(file), &value) ? 0 : static_cast<uint32_t>(GetLastError());
  if (code == 0 && size != nullptr) *size = static_cast<uint64_t>(value.QuadPart);
  SetLastError(saved);
  return code;
}

static bool IdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info);

bool PlatformFileIsAt(PlatformFile file, const std::string& path) {
  DWORD saved = GetLastError();
  BY_HANDLE_FILE_INFORMATION open, named;
  bool same = GetFileInformationByHandle(HandleOf(file), &open) && IdentityOf(path, &named) &&
              open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
              open.nFileIndexHigh == named.nFileIndexHigh &&
              open.nFileIndexLow == named.nFileIndexLow;
  SetLastError(saved);
  return same;
}

uint32_t PlatformFileWriteTime(PlatformFile file, uint64_t* file_time) {
  DWORD saved = GetLastError();
  FILETIME written;
  uint32_t code = GetFileTime(HandleOf(file), nullptr, nullptr, &written)
                      ? 0
                      : static_cast<uint32_t>(GetLastError());
  if (code == 0 && file_time != nullptr)
    *file_time = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  SetLastError(saved);
  return code;
}

void PlatformReleaseStamps() {}  // a stamp keeps no handle here

PlatformStamp PlatformStampFile(const std::string& path) {
  PlatformStamp stamp;
  if (path.empty()) return stamp;
  DWORD saved = GetLastError();
  stamp.attributes = static_cast<uint32_t>(GetFileAttributesA(path.c_str()));
  if (stamp.attributes != kInvalidFileAttributes) {
    uint32_t code = 0;
    HANDLE file = OpenDiskFile(path, GENERIC_READ, 0, OPEN_EXISTING, &code);
    if (file != INVALID_HANDLE_VALUE) {
      stamp.opened = true;
      LARGE_INTEGER size;
      if (GetFileSizeEx(file, &size)) {
        stamp.has_size = true;
        stamp.size = static_cast<uint64_t>(size.QuadPart);
      }
      FILETIME written;
      if (GetFileTime(file, nullptr, nullptr, &written)) {
        stamp.has_time = true;
        stamp.write_time =
            (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
      }
      CloseHandle(file);
    }
  }
  SetLastError(saved);
  return stamp;
}

// The volume and file index of an existing file or directory, opened for no access at all
// (which no share mode refuses); false when it does not open.
static bool IdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return ok;
}

// The same bytes but for the case of ASCII letters: a test that never takes two names of
// different files for one, unlike a comparison by the locale's rules.
static bool SameAsciiFolded(const char* a, const char* b, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Whether the two names mean one file: the same full path without regard to the case of ASCII
// letters, or the same volume and file index.
static bool SameFile(const std::string& a, const std::string& b) {
  char full_a[MAX_PATH], full_b[MAX_PATH];
  DWORD length_a = GetFullPathNameA(a.c_str(), MAX_PATH, full_a, nullptr);
  DWORD length_b = GetFullPathNameA(b.c_str(), MAX_PATH, full_b, nullptr);
  if (length_a > 0 && length_a < MAX_PATH && length_a == length_b &&
      SameAsciiFolded(full_a, full_b, length_a))
    return true;
  BY_HANDLE_FILE_INFORMATION info_a, info_b;
  return IdentityOf(a, &info_a) && IdentityOf(b, &info_b) &&
         info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
         info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
         info_a.nFileIndexLow == info_b.nFileIndexLow;
}

uint32_t PlatformMoveFile(const std::string& source, const std::string& destination, bool replace) {
  DWORD saved = GetLastError();
  uint32_t code = 0;
  DWORD from = GetFileAttributesA(source.c_str());
  DWORD to = from == INVALID_FILE_ATTRIBUTES ? INVALID_FILE_ATTRIBUTES
                                             : GetFileAttributesA(destination.c_str());
  if (from == INVALID_FILE_ATTRIBUTES) {
    code = static_cast<uint32_t>(GetLastError());
  } else if (to != INVALID_FILE_ATTRIBUTES && SameFile(source, destination)) {
    // A move of a file onto itself leaves it where it is, rather than losing it.
  } else if (replace && to != INVALID_FILE_ATTRIBUTES && (to & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
             ((to & FILE_ATTRIBUTE_READONLY) != 0 || (from & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    // Neither a read-only file nor a file in a directory's way is replaced, as Windows refuses
    // both (Wine would replace them).
    code = ERROR_ACCESS_DENIED;
  } else {
    BOOL ok = replace ? MoveFileExA(source.c_str(), destination.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
                      : MoveFileA(source.c_str(), destination.c_str());
    if (!ok) code = static_cast<uint32_t>(GetLastError());
  }
  SetLastError(saved);
  return code;
}

// The file system of Windows has no FIFOs; tests use the devices instead.
bool PlatformMakeFifoForTest(const std::string&) { return false; }

uint32_t PlatformGetEnvironmentVariable(const char* name, char* buffer, uint32_t buffer_size) {
  if (name == nullptr || name[0] == '\0') return 0;
  DWORD saved = GetLastError();
  DWORD length = GetEnvironmentVariableA(name, buffer, buffer_size);
  SetLastError(saved);
  return static_cast<uint32_t>(length);
}

bool PlatformInsideDynamicLibrary() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&PlatformInsideDynamicLibrary), &self))
    return false;
  return self != GetModuleHandleA(nullptr);
}

}  // namespace korvo
