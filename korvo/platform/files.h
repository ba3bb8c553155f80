// File operations. Paths are in the library's form; on POSIX '\' becomes '/' and a component
// that does not exist as written is matched without regard to letter case (ASCII and code page
// 1251 letters) among its directory's entries. Results and error codes are Win32's on both
// backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// Appends the bytes to the file, creating it when missing; other openers of the file are not
// excluded. Besides a regular file it takes what takes lines without ever blocking: the null
// device and a terminal (POSIX: /dev/null, a virtual console, a pseudo-terminal, /dev/tty, so
// also /dev/stdout while it is one of these; Win32: NUL and a console) and, on POSIX, a FIFO
// that has a reader (also /dev/stdout while it is a pipe); these are opened without waiting and
// written without waiting for room, so a full one loses the bytes it has no room for, and a
// reader that goes raises no SIGPIPE. Everything else that is no regular file is refused (a
// FIFO without a reader, a directory, any other device, a socket; on Win32 a pipe, whose write
// would wait for its reader). False when it cannot be opened or written whole; errno or the
// thread's last error are left as they were before the call.
bool PlatformAppendToFile(const std::string& path, const void* data, size_t size);

// Deletes the file. Returns 0 or the Win32 error code (2 when there is no such file, 5 for a
// read-only file, a directory or a device).
uint32_t PlatformDeleteFile(const std::string& path);

// The native form of a library path (on Win32 the path itself).
std::string PlatformNativePath(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Attributes, the Win32 attribute word.

constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeSystem = 0x04;
constexpr uint32_t kFileAttributeVolumeLabel = 0x08;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeNormal = 0x80;
// What a missing file answers (INVALID_FILE_ATTRIBUTES).
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// The attributes of the file or directory (GetFileAttributesA), or kInvalidFileAttributes when
// there is none. POSIX: directory for a directory, read-only when the user may not write it,
// hidden when the last component starts with '.', archive for anything that is not a
// directory; a file with none of these reads as normal (0x80), as Win32 gives it.
uint32_t PlatformFileAttributes(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Directory search (FindFirstFileA / FindNextFileA).

// Called for each entry found, with its name (no directory) and attributes; returns true to
// go on, false to end the search.
using PlatformFindVisitor = bool (*)(const std::string& name, uint32_t attributes, void* user);

// Visits the entries of the pattern's directory whose names the pattern's last component
// matches: '*' stands for any run of bytes, '?' for exactly one byte (never for none, so
// "ab?.cfg" does not find "ab.cfg"), "*.*" for every name, other bytes match without regard to
// letter case.
// "." and ".." are entries like any other, as Win32 lists them. Returns 0 when at least one
// entry was visited, 2 when none matched, 3 when the directory does not exist, 123 for a
// wildcard before the last component. A null visitor only tests for a match.
uint32_t PlatformFindFiles(const std::string& pattern, PlatformFindVisitor visitor, void* user);

// ---------------------------------------------------------------------------------------------
// Open files: a handle is an opaque number, kPlatformNoFile when there is none.
//
// Every open of a file in this layer (these, the stamp, the text files) opens only regular
// files (the appends of PlatformAppendToFile take a few more, which never block): a directory,
// FIFO, device, console, NUL or pipe is refused with 5 at once, without waiting for a peer and
// without a read that never ends. Writers of one file exclude each other (32), as Win32's share
// modes make them; POSIX keeps the same rules with advisory locks that the layer's opens take and
// honour.

using PlatformFile = intptr_t;
constexpr PlatformFile kPlatformNoFile = -1;

enum class PlatformOpenMode {
  // An existing file, read access, no sharing at all (share mode 0). POSIX: also an exclusive
  // advisory lock (flock) that fails at once when another holder has one, so two exclusive
  // opens of one file, in this process or another, exclude each other; ERROR_SHARING_VIOLATION
  // (32) then, as Win32 gives it.
  kReadExclusive,
  // An existing file for reading; others may read and write it meanwhile.
  kRead,
  // Created when missing, else opened at its end for appending; others may read it meanwhile,
  // no other writer may open it. The file may be moved (renamed) while it is open, so that its
  // writer can move it aside without giving up its exclusion.
  kAppend,
  // Created, or emptied when it exists (never while another writer has it open); others may
  // read it meanwhile, no other writer may open it.
  kCreate,
};

// Opens the file; kPlatformNoFile and *error (when not null) set to the Win32 code on a
// failure: 2 missing, 3 missing directory, 5 refused (no regular file, a read-only file for
// writing), 32 held elsewhere in a way that excludes this open.
PlatformFile PlatformOpenFile(const std::string& path, PlatformOpenMode mode, uint32_t* error);
// Closes the handle (kPlatformNoFile: nothing). 0 or the Win32 code.
uint32_t PlatformCloseFile(PlatformFile file);
// Reads up to size bytes; *done receives how many came (0 at the end). 0 or the Win32 code.
uint32_t PlatformReadFile(PlatformFile file, void* buffer, uint32_t size, uint32_t* done);
// Writes all size bytes. 0 or the Win32 code; *written (when not null) receives how many bytes
// reached the file, all of them on success, fewer when the write stopped short.
uint32_t PlatformWriteFile(PlatformFile file, const void* data, uint32_t size,
                           uint32_t* written = nullptr);
// The file's size (64 bits). 0 or the Win32 code.
uint32_t PlatformFileSize(PlatformFile file, uint64_t* size);
// Whether the name leads to the open file now (the same device and inode; Win32: the same
// volume and file index): a writer that took its exclusion on a file that another writer has
// moved aside meanwhile learns so and opens the name afresh.
bool PlatformFileIsAt(PlatformFile file, const std::string& path);
// The last-write time as a Win32 file time (100 ns units since 1601-01-01 UTC). 0 or the Win32
// code.
uint32_t PlatformFileWriteTime(PlatformFile file, uint64_t* file_time);

// A file's stamp in one go: its attributes (as PlatformFileAttributes gives them) and, when it
// opens with no sharing allowed (kReadExclusive), its size and last-write time; what is no
// regular file has attributes only. POSIX looks at the name once and tries that exclusive lock
// on a descriptor kept from the name's last stamp while the name still leads to the same file
// (at most 64 of them, close-on-exec, numbered from 256 where the limit allows); a kept
// descriptor holds no lock between stamps, so it never stands in another open's way. A kept
// descriptor is checked before every use (its device, inode and the file offset the layer left
// on it), so that a number the program closed and reused for its own file is never probed,
// unlocked or closed; and one whose file was deleted or that was not stamped for ten seconds is
// let go by a later stamp (within a second), so that a deleted file's space comes free.
struct PlatformStamp {
  uint32_t attributes = kInvalidFileAttributes;
  bool opened = false;  // the exclusive open worked
  bool has_size = false;
  uint64_t size = 0;
  bool has_time = false;
  uint64_t write_time = 0;  // a Win32 file time
};
PlatformStamp PlatformStampFile(const std::string& path);
// Closes the descriptors kept for stamps (POSIX; nothing on Win32), so that nothing stays open
// on a file system, say one to be unmounted, once the stamps are no longer wanted; a later
// stamp keeps one again.
void PlatformReleaseStamps();

// ---------------------------------------------------------------------------------------------
// Test switches.

// From now on PlatformWriteFile writes only `bytes` more bytes in all, then stops short with 112
// ERROR_DISK_FULL, as a full disk or a size limit makes a write stop; a negative count lifts
// the limit. For the whole process.
void PlatformLimitFileWrites(int64_t bytes);
// Makes a FIFO (a named pipe of the file system) of the name; false where there are none (Win32)
// or it could not be made.
bool PlatformMakeFifoForTest(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Moving.

// Moves (renames) the file or directory. With replace, an existing destination file is
// replaced in one step (MoveFileExA with MOVEFILE_REPLACE_EXISTING), so that a move that fails
// leaves it as it was; a read-only destination is refused with 5. Without replace, an existing
// destination fails with 183 ERROR_ALREADY_EXISTS (MoveFileA). Two names of one file (the same
// full path, or on POSIX the same device and inode once the names are resolved) are no move: 0,
// and the file stays. The destination is the path as named: a destination that is an existing
// directory is never entered (Win32 fails with 5 or 183, as POSIX does here). Moving across file
// systems fails on POSIX with 17 ERROR_NOT_SAME_DEVICE. Returns 0 or the Win32 code.
uint32_t PlatformMoveFile(const std::string& source, const std::string& destination, bool replace);

// ---------------------------------------------------------------------------------------------
// Text files by lines, with the runtime's per-thread I/O error state (the same state as the
// standard streams', read and cleared by PlatformStdIOResult in korvo/platform/console.h).

struct PlatformTextFile;

// Opens a text file for reading (PlatformOpenMode::kRead). The buffer (null: a built-in one
// of 128 bytes) holds what was read ahead; it must outlive the text file. Null, with the error
// state set to the Win32 code, when the file cannot be opened.
PlatformTextFile* PlatformTextOpenRead(const std::string& path, char* buffer, size_t size);
// Opens a text file for appending (kAppend) or creates it afresh (kCreate), with a built-in
// buffer of 128 bytes. Null, with the error state set, when it cannot be opened.
PlatformTextFile* PlatformTextOpenWrite(const std::string& path, bool append);
// Whether the reading is at the end of the file (a failed read sets the error state and gives
// true).
bool PlatformTextEof(PlatformTextFile* file);
// Reads the current line's first bytes, at most max_length of them, into line (without its
// end), then passes over the rest of the line and its end: CR LF, LF, or a CR alone. A last
// line without an end is a line. A failed read sets the error state. Returns the length.
size_t PlatformTextReadLine(PlatformTextFile* file, char* line, size_t max_length);
// Reads every line from the current one on, as PlatformTextReadLine reads them one by one
// while PlatformTextEof is false, and hands each to visit with the caller's data: its first
// max_length bytes (at most 255), which stay valid only during the call (a line that lies whole
// in the buffer is handed on where it lies, without a copy). Ends when visit gives false, at the
// end of the file, and at a failed read (the error state set), whose line is not handed on.
using PlatformTextLineVisitor = bool (*)(const char* line, size_t length, void* user_data);
void PlatformTextReadLines(PlatformTextFile* file, size_t max_length, PlatformTextLineVisitor visit,
                           void* user_data);
// Writes the bytes through the buffer; a failed write sets the error state and drops them.
// A null file sets the error state to 103 (the runtime's "file not open").
void PlatformTextWrite(PlatformTextFile* file, const void* data, size_t size);
// Writes out what is buffered, closes the file and frees it (null: nothing); a failure sets
// the error state.
void PlatformTextClose(PlatformTextFile* file);

// Sets the calling thread's I/O error state (0 clears it); PlatformStdIOResult reads and
// clears it. With the two, a routine can save the state it found and put it back.
void PlatformSetIOResult(uint32_t code);

// ---------------------------------------------------------------------------------------------
// Environment and module.

// GetEnvironmentVariableA: the value of the variable (name null: no variable) copied with a
// terminator into the buffer of buffer_size bytes. Returns the value's length when it fits, the
// size it needs (terminator included) when it does not (the buffer then holds nothing useful),
// and 0 when there is no such variable (also for a null or empty name).
uint32_t PlatformGetEnvironmentVariable(const char* name, char* buffer, uint32_t buffer_size);

// Whether this code runs inside a dynamic library rather than in the executable itself. korvo's
// own shared libraries (a BUILD_SHARED_LIBS build on Linux) count as the executable's.
bool PlatformInsideDynamicLibrary();

}  // namespace korvo
KORVO_API_END
