// The program environment: the program's paths, the report sink and the console fallback; the
// file, registry and environment routines; configuration files read into sections; and the
// resolution of the file names that configuration files give for one another.
//
// File names are strings of at most 255 bytes in the library's path form. No routine here
// raises: failures come back as -1, false, null or an empty text, and exceptions met on the way
// go to ReportException. Every operation accepts a null object and then does nothing and
// returns the neutral value.
#pragma once

#include <cstdint>
#include <string>

#include "containers/_fifo.h"
#include "containers/_hl.h"
#include "core/_alloc.h"
#include "hashing/_hash.h"
#include "strings/_str.h"

namespace korvo {

// ---------------------------------------------------------------------------------------------
// File and system routines.

// Attribute masks of FileExistsAs: any file or directory, and the same without directories.
constexpr int32_t kFileMaskAny = 63;
constexpr int32_t kFileMaskFiles = 47;

// -1 for a blank name or one with '*' or '?'; otherwise the Win32 attribute word of the
// trimmed name, -1 when there is no such file or directory.
int32_t FileAttributesOf(const BoundedString& name);

// False for a blank name. A name with '*' or '?': whether a directory search for the trimmed
// name finds an entry the mask admits (an entry that is hidden, system, a volume label or a
// directory counts only when the mask holds that attribute: 63 admits every entry, 47 skips
// directories). Any other name: whether FileAttributesOf is not -1 (the mask plays no part).
bool FileExistsAs(const BoundedString& name, int32_t mask);

// -1 unless FileExistsAs(name, 63); otherwise the low 32 bits of the size of the trimmed name,
// read through an open that allows no sharing, and -1 when that open fails (another holder).
int32_t FileSizeOf(const BoundedString& name);

// With only_if_exists, true when FileExistsAs(name, 63) fails (nothing to do); otherwise
// whether the trimmed name was deleted.
bool DeleteFileIf(const BoundedString& name, bool only_if_exists);

// False when either name is blank or has '*' or '?', or the source does not exist (mask 63).
// An existing destination gives false with keep_existing, else it is deleted first (a failed
// delete gives false). Then whether the source (as given, untrimmed) was moved to the
// destination.
bool MoveFileTo(const BoundedString& source, const BoundedString& destination, bool keep_existing);

// A file's stamp: attributes, the low 32 bits of the size, the last-write time as two halves
// of the Win32 file time; -1 each where not available.
struct TFileStamp {
  int32_t Attributes = -1;
  int32_t Size = -1;
  int32_t WriteTimeLow = -1;
  int32_t WriteTimeHigh = -1;
};

// All -1 for an empty name or a missing file. Otherwise the attributes, and, when the file
// opens with no sharing allowed, its size and last-write time (a time that cannot be read stays
// -1). An exception is reported and the values reached so far stay.
TFileStamp FileStamp(const std::string& name);

// Receives the file name, the line (its first 255 bytes), the 0-based line number, the
// caller's data, and a stop flag to set for ending the reading after this line.
using TextLineProc = void (*)(const BoundedString& file_name, const BoundedString& line,
                              int32_t line_number, void* user_data, bool* stop);

// Reads the file line by line (lines end in CR LF, LF or CR; a last line without an end
// counts) with a buffer of buffer_size bytes when that is more than 128, else the built-in 128
// bytes, and calls the callback for each line. -1 when FileExistsAs(name, 63) fails or there is
// no callback. Otherwise 0 when everything succeeded, else the platform's I/O error code of the
// first failure (the open, a read or the close). The thread's I/O error state is as it was
// before the call.
int32_t ReadTextFileLines(const BoundedString& name, TextLineProc callback, void* user_data,
                          int32_t buffer_size);

// The value's data under root\key, opened read-only: text or expandable text as stored (not
// expanded), a 32-bit integer as its four bytes (IntToRaw4), raw bytes as stored; empty for any
// other kind, a missing key or value, a root of 0 or an empty key.
std::string ReadRegistryText(uint32_t root, const std::string& key, const std::string& value_name);

// The value of the "Shell Folders" key of the current user, cut to 255 bytes.
BoundedString ShellFolder(const BoundedString& value_name);
// ShellFolder("Personal"): the user's documents folder.
BoundedString PersonalFolder();

// The environment variable's value when it is there, not empty and shorter than buffer_size
// bytes; otherwise empty. The buffer is a counted block of buffer_size bytes.
std::string EnvironmentText(const std::string& name, int32_t buffer_size);

// The four bytes of the value, lowest first.
std::string IntToRaw4(int32_t value);

// ---------------------------------------------------------------------------------------------
// Program paths and the console.

// The four paths of a run, as the start-up computes them from the executable's path and the
// user's documents folder.
struct TProgramPaths {
  BoundedString ProgramPath;  // PathFullUpper of the executable's path, cut to 255 bytes first
  BoundedString ProgramDir;   // PathDirectory of ProgramPath ("C:\" for C:\TOOL.EXE)
  BoundedString HomeDir;      // PathDirectory of the documents folder; empty without one
  BoundedString IniPath;      // PathChangeExtension of ProgramPath with ".INI"
};
TProgramPaths ProgramPathsOf(const std::string& executable, const BoundedString& documents);

// Where the start-up takes the executable's path and the documents folder from; tests put
// their own in (null: the platform's executable path and PersonalFolder).
extern std::string (*ExecutablePathSource)();
extern BoundedString (*DocumentsFolderSource)();

// Copies of the paths; empty before the start-up and when the module runs inside a dynamic
// library.
BoundedString GetProgramPath();
BoundedString GetProgramDir();
BoundedString GetHomeDir();
BoundedString GetIniPath();

// The FIFOs behind standard input and output in a program that did not mark itself a console
// program; null in a console program and outside the start-up .. shut-down span.
TFifo* GetConsoleInFifo();
TFifo* GetConsoleOutFifo();

// The report sink the start-up installs. In a console program: the text to standard output
// unchanged (the caller gives any line end), then a flush. Without a console: the text's bytes
// into ConsoleOutFifo with a counting write when that FIFO is valid; otherwise nothing. Any
// thread may call it.
void ConsoleMessageWriter(const std::string& text);

// Without a console, from the start-up to the shut-down: std::cin, std::cout and the
// platform's standard-stream calls (so the console module's reads and writes) go through
// 128-byte stream buffers over two FIFOs. Input "CON:\INPUT" reads ConsoleInFifo (64 KiB,
// growing twofold up to 64 MiB); an empty FIFO is the end of the input. Output "CON:\OUTPUT"
// empties into ConsoleOutFifo (128 KiB, growing twofold up to 128 MiB) with counting writes,
// so what does not fit is added to its Lost. std::cout is unit-buffered meanwhile, as the
// runtime's text files flush at the end of every write, so its text and the report sink's
// arrive in the order they were made. Shut-down puts the saved stream buffers and flags back.

// ---------------------------------------------------------------------------------------------
// Configuration name resolution.

// The default variable delimiter pairs: %NAME% and !NAME!.
extern const std::string ConfigVarPairs;

// A variable's value by name; an empty text for an unknown one.
using VarLookupProc = std::string (*)(const std::string& name);

// Expands the variables between open and close in the text, left to right. A variable with an
// empty name, or one the lookup (null: the environment, through EnvironmentText with 16384
// bytes) gives an empty value, stays as written; one not closed by the end of the text is
// copied unchanged. With hex_escapes, a '%' followed by two bytes that, trimmed, read as
// hexadecimal digits ("%41", "%CA") stays plain text and opens nothing.
std::string ExpandVars(const std::string& text, char open, char close, bool hex_escapes,
                       VarLookupProc lookup);

// ExpandVars for each pair of bytes of pairs in order (a last odd byte is ignored), each only
// when its open byte occurs in the text by then.
std::string ExpandVarPairs(const std::string& text, const std::string& pairs, bool hex_escapes,
                           VarLookupProc lookup);

// The full path a configuration file means by name: trimmed; variables expanded with the pairs
// ("*": ConfigVarPairs) and hexadecimal escapes from the environment; a leading program prefix
// replaced by ProgramDir, or else a leading home prefix by HomeDir (compared without regard to
// case; the directories carry no trailing delimiter, so "~~\x" is x in the program's directory
// and "~~x" is glued to its last component); the default extension added when the name has none;
// a relative name placed in the directory of base_file; then PathFull. Empty for a blank name.
std::string ResolveConfigName(const std::string& name, const std::string& default_extension,
                              const std::string& base_file, const std::string& var_pairs,
                              const std::string& program_prefix, const std::string& home_prefix);

// ---------------------------------------------------------------------------------------------
// Configuration sections.
//
// A configuration file is read whole into sections. A header line is, spaces and tabs aside,
// "[", bytes other than "[", "]" and ";", "]", and optionally ";" and a comment; its section
// name is the text from "[" to "]", trimmed and upper-cased ("[Net Setup]" names "[NET SETUP]",
// blanks inside stay). Every other line belongs unchanged to the section of the nearest header
// above it ("[]" above the first); a repeated header continues its section. Lines are cut to
// their first 255 bytes.

// The least time in milliseconds between two change checks of a file (0: every check looks).
extern uint32_t ConfigCacheTime;

// Text forms: bits chosen for each non-empty line, applied in this order.
constexpr uint16_t kFormCutComment = 16;  // cut at the first ';'
constexpr uint16_t kFormTrimLeft = 4;
constexpr uint16_t kFormTrimRight = 8;
constexpr uint16_t kFormTrim = 12;
constexpr uint16_t kFormUpper = 1;  // (3 in bits 0-1 leaves the case alone)
constexpr uint16_t kFormLower = 2;
// Comments cut, trimmed, upper-cased: the form of keys and include lists.
constexpr uint16_t kFormKeys = 29;

class TSection : public TMasterObject {
 public:
  // The name as given; an empty text (steps of 1024 lines) and an empty, case-sensitive list of
  // forms with the hash function.
  TSection(const BoundedString& name, HashFunction hash);
  ~TSection() noexcept(false) override;

  BoundedString Name;
  TText* Text = nullptr;       // the section's lines in file order
  THashList* Forms = nullptr;  // form number in decimal -> the text in that form
};

// The section's lines in the form, each followed by CR LF (empty lines stay). Each form is
// built once and kept for the section's life. Empty for a null section.
std::string SectionText(TSection* section, uint16_t form);
// The instance size, the text's and the forms' MemorySize, and their instance sizes.
int32_t MemorySize(TSection* section);

class TSectionList : public TMasterObject {
 public:
  // FileName = PathFullUpper of the name; an empty, case-sensitive list of sections owning
  // them. NewSectionList reads the file.
  TSectionList(const BoundedString& file_name, HashFunction hash);
  ~TSectionList() noexcept(false) override;

  BoundedString FileName;
  THashList* Sections = nullptr;  // section name -> TSection
  uint32_t LastCheck = 0;         // tick count of the last read or change check
  // The stamp taken at the last read.
  int32_t Attributes = -1;
  int32_t Size = -1;
  int32_t WriteTimeLow = -1;
  int32_t WriteTimeHigh = -1;
};

// Makes the list and reads its file (ReadSections); null (reported) when it cannot be made.
TSectionList* NewSectionList(const BoundedString& file_name, HashFunction hash);

// Drops every section, takes the file's stamp, and reads the file anew with a 64 KiB buffer.
// False without a report when the file does not exist. False when it cannot be read or a read
// fails on the way: ESectionList "Fail read : " and the file name is reported with the list and
// the context "ReadSections", and no section is kept. True otherwise (an empty file gives the
// one section "[]").
bool ReadSections(TSectionList* list);
// The section of the trimmed, upper-cased name ("[System]"), or null; never makes one.
TSection* FindSection(TSectionList* list, const BoundedString& name);
// The section of the trimmed, upper-cased name, made when missing; null for an empty name or a
// failure (reported with the list).
TSection* AddSection(TSectionList* list, const BoundedString& name);
// Whether the file's attributes, size or write time differ from those of the last read. Looks
// at the file only when ConfigCacheTime has passed since the last look (else false).
bool FileChanged(TSectionList* list);
// The sections' list instance size and its MemorySize, each section counted with its instance
// size and its own MemorySize.
int32_t MemorySize(TSectionList* list);

// ---------------------------------------------------------------------------------------------
// The module's start-up and shut-down. Start-up, once: without a console, the console fallback;
// in every case ReportSink := ConsoleMessageWriter; then, in an executable, the paths.
// Shut-down, for the matching last stop: the console fallback undone. ReportSink stays set.

void FioStart();
void FioStop();

}  // namespace korvo
