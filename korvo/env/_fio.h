// The program environment: the program's paths, the report sink and the console fallback; the
// file, registry and environment routines; configuration files read into sections, the
// configuration reader with its include lists and the resolution of the names they give; the
// reading of polling settings; and the 256-channel debug output journal.
//
// File names are strings of at most 255 bytes in the library's path form: full, with "\\"
// separators, upper-cased (PathFullUpper). On Linux this means that a journal, report or
// configuration file the library creates gets the upper-cased name ("hello.log" in the current
// folder becomes the file HELLO.LOG there), and that an existing file is found whatever the
// letter case of its name (app.ini for "APP.INI"), as on Windows. No routine here
// raises: failures come back as -1, false, null or an empty text, and exceptions met on the way
// go to ReportException. Every operation accepts a null object and then does nothing and
// returns the neutral value.
//
// The configuration reader (ConfigRead, ConfigReadSection, ConfigTrim), ReadPollingSettings and
// the opening of a journal channel (DebugOutOpen, ConfigReportOpen) need the module started
// (StartModules, or FioStart): called before, each gives its neutral value (false, an empty
// text, 0, a channel left closed) and its first such call makes one report that names it and
// says that StartModules was not called (ReportNotStarted, <korvo/core/_alloc.h>; on standard
// error while no ReportSink is set).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvo/containers/_fifo.h"
#include "korvo/containers/_hl.h"
#include "korvo/core/_alloc.h"
#include "korvo/hashing/_hash.h"
#include "korvo/platform/api.h"
#include "korvo/polling/_Polling.h"
#include "korvo/strings/_str.h"

KORVO_API_BEGIN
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
// read through an open that allows no sharing, and -1 when that open fails (another holder, or
// no regular file: a directory, FIFO or device).
int32_t FileSizeOf(const BoundedString& name);

// With only_if_exists, true when FileExistsAs(name, 63) fails (nothing to do); otherwise
// whether the trimmed name was deleted (a read-only file is not, on every platform).
bool DeleteFileIf(const BoundedString& name, bool only_if_exists);

// False when either name is blank or has '*' or '?', or the source does not exist (mask 63).
// An existing destination gives false with keep_existing. Then whether the trimmed source was
// moved to the trimmed destination in one move that replaces an existing destination file: a
// move that fails leaves the destination as it was, and one that names the same file twice
// (in another letter case, through "..") leaves the file where it is and gives true. A
// directory or read-only destination is not replaced.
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
// first failure (the open, a read or the close; 5 for what is no regular file), or, when an
// exception (also one raised by the callback) cut the reading short, 8 for a refused allocation
// and 31 for any other (reported). The thread's I/O error state is as it was before the call.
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
// a relative name placed in the directory of base_file; then PathFull. Empty for a blank name,
// and for a name that passes 255 bytes at any step (trimmed, expanded, prefixed, with its
// extension, joined or made full): a path cut to fit would name another file, so the include
// it came from is missing instead. Empty too when memory is refused on the way (reported).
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

// One section of a configuration file: its name, its lines in file order and the text forms
// built from them.
class TSection : public TMasterObject {
 public:
  // The name as given; an empty text (growing from 8 lines) and an empty, case-sensitive list of
  // forms with the hash function.
  TSection(const BoundedString& name, HashFunction hash);
  ~TSection() noexcept(false) override;

  BoundedString Name;
  TText* Text = nullptr;       // the section's lines in file order
  THashList* Forms = nullptr;  // form number in decimal -> the text in that form
};

// The section's lines in the form, each followed by CR LF (empty lines stay). Each form is
// built once and kept for the section's life (one that cannot be kept is built again next
// time). Empty for a null section, and when the text cannot be built (reported).
std::string SectionText(TSection* section, uint16_t form);
// The same text as SectionText, as a view of the form kept in Forms (built and kept first when
// needed), valid until the section's forms or the section go; false, with the view untouched,
// for a null section or a form that cannot be kept.
bool KeptSectionText(TSection* section, uint16_t form, std::string_view* text);
// The instance size, the text's and the forms' MemorySize, and their instance sizes.
int32_t MemorySize(TSection* section);

// A configuration file read into sections, with the stamp of that read.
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
  // The last read failed (its report made): the stamp is unknown and the next FileChanged says
  // true, so the file is read again rather than kept empty for the rest of the run.
  bool ReadFailed = false;
  // The file's stamp at the failed read last reported (FailureReported): a read that fails the
  // same way on the file in the same state is not reported again, however often it is retried.
  bool FailureReported = false;
  TFileStamp FailedStamp;
};

// Makes the list and reads its file (ReadSections); null (reported) when it cannot be made.
TSectionList* NewSectionList(const BoundedString& file_name, HashFunction hash);

// Drops every section, takes the file's stamp, and reads the file anew with a 64 KiB buffer.
// False without a report when the file does not exist. False when it cannot be read, a read
// fails on the way, or a section, a line or a line's room cannot be stored (memory refused):
// ESectionList "Fail read : " and the file name is reported with the list and the context
// "ReadSections", no section is kept, the stamp is unknown (-1) and ReadFailed is set; that
// report is made once while the file's stamp stays as it was at the failure (a directory or a
// FIFO is read again on every use and reported again only once its state changed, or after a
// read that did not fail). True otherwise (an empty file gives the one section "[]").
bool ReadSections(TSectionList* list);
// The section of the trimmed, upper-cased name ("[System]"), or null; never makes one.
TSection* FindSection(TSectionList* list, const BoundedString& name);
// The section of the trimmed, upper-cased name, made when missing; null for an empty name or a
// failure (reported with the list).
TSection* AddSection(TSectionList* list, const BoundedString& name);
// True after a failed read. Otherwise whether the file's attributes, size or write time differ
// from those of the last read; looks at the file only when ConfigCacheTime has passed since the
// last look (else false). A stamp that cannot be taken (memory refused) is reported and gives
// false, and the next check looks again.
bool FileChanged(TSectionList* list);
// The sections' list instance size and its MemorySize, each section counted with its instance
// size and its own MemorySize.
int32_t MemorySize(TSectionList* list);

// ---------------------------------------------------------------------------------------------
// The configuration file list: the process-wide reader.
//
// ConfigRead fills a record with typed values found by key in one section of a file and of
// every file its "[CONFIGFILELIST]" section includes ("CONFIGFILE = common.cfg, ~~\site.cfg":
// names separated by blanks, ',' or '=', resolved by ResolveConfigName with the default
// extension ".cfg" beside the including file, "~~" the program's directory, "~" the home
// folder, %NAME% and !NAME! environment variables). The section texts are joined with the
// caller's file first, so its keys hide those of included files. Each file counts once per
// read, and includes go at most 8 deep, each new name of one line one level deeper. Files are
// kept in memory and read again when their stamp changes.
//
// Every read is reported on ConfigReportChannel when that channel is open: "READ : " or
// "FAIL : ", the file, section and format as given, and after a successful read the values
// ("     = 20, TPLOWER").
//
// All work is done under ConfigLock, a re-entrant lock. It may be held while a FIFO's lock is
// taken, never the other way round.

constexpr int32_t ConfigCacheBudget = 1048576;  // bytes, of the periodic trim
constexpr uint32_t ConfigTrimInterval = 1000;   // ms between two periodic trims
constexpr uint8_t ConfigReportChannel = 2;

// The configuration reader's memory (ConfigFiles): the files read, as section lists, and the
// joined section texts of recent reads.
class TConfigFileList : public TMasterObject {
 public:
  // Two empty, case-sensitive lists with the hash function: Files owning its section lists,
  // Values holding texts only.
  explicit TConfigFileList(HashFunction hash);
  ~TConfigFileList() noexcept(false) override;

  THashList* Files = nullptr;   // PathFullUpper of a file name -> its TSectionList
  THashList* Values = nullptr;  // cache key -> section text; the tag is the tick count of storing
};

// The section list of the file (PathFullUpper of the name): the one kept, read again first when
// its file changed; else a new one when the file exists (mask 63), kept from now on; else null.
TSectionList* GetSectionList(TConfigFileList* list, const BoundedString& file_name);
// The text cached under the key when it was stored less than max_age ms before now (unsigned
// difference); false, with an empty text, for an empty key, a max_age of 0 or no such entry.
bool CacheGet(TConfigFileList* list, const std::string& key, uint32_t max_age, uint32_t now,
              std::string* text);
// Stores the text under the key with now as its tag; false for an empty key, and when the text
// cannot be stored: the key's entry is then dropped, so that no older text answers for it.
bool CachePut(TConfigFileList* list, const std::string& key, const std::string& text, uint32_t now);
// With a budget of 0 or less, drops everything. Otherwise drops entries picked at random, first
// of Files, then of Values, until each list's memory is at most half the budget (at most as
// many drops as the list had entries). A dropped file is read again on its next use.
void TrimCache(TConfigFileList* list, int32_t budget);
// The memory of Files (each section list with its instance size and MemorySize) and of Values.
int32_t MemorySize(TConfigFileList* list);

// Made at the module's start-up, freed at its shut-down; null outside.
extern TLatch* ConfigLock;
extern TConfigFileList* ConfigFiles;
// Tick count of the last periodic trim.
extern uint32_t LastTrim;

// Fills the record at out with the values that ScanValues (scan_flags, the format) reads from
// the section's joined text in text_form; false for a blank name, a directory, a missing file
// or section, or a value not found (what the scanner wrote stays). The record must hold every
// value the format asks for. Reported on ConfigReportChannel.
bool ConfigRead(const BoundedString& file_name, const BoundedString& section_name,
                const BoundedString& format, uint16_t scan_flags, uint16_t text_form, void* out);
// The same with the record's size in bytes (a negative size: unbounded, as above): a format that
// asks for more than the record holds fails, and neither the scanner nor the report's value line
// writes or reads past the record.
bool ConfigRead(const BoundedString& file_name, const BoundedString& section_name,
                const BoundedString& format, uint16_t scan_flags, uint16_t text_form, void* out,
                int32_t out_size);
// The joined text of the section in the form, from the file and everything it includes; empty
// when memory for the walk is refused (reported). With ConfigCacheTime above 0, a text younger
// than that comes from the cache, and a text is cached only when every file met was read.
std::string ConfigReadSection(const BoundedString& file_name, const BoundedString& section_name,
                              uint16_t text_form);
// Opens ConfigReportChannel on the file (64 KiB FIFO growing twofold to 4 MiB, header, the file
// deleted first, written every 55 ms); an empty name closes the channel.
void ConfigReportOpen(const BoundedString& file_name);
// Under ConfigLock: TrimCache of ConfigFiles with the budget, then its MemorySize; -1 when an
// exception intervened (reported).
int32_t ConfigTrim(int32_t budget);

// ---------------------------------------------------------------------------------------------
// Polling settings.

// Reads "KEY = interval priority-name" (the key trimmed and upper-cased; the two values
// separated by a blank, a tab, ',' or '=', since a ';' starts a comment) from the section of
// the file. True with the interval and PriorityFromName of the name (a name that names no
// priority gives 3); false with 10 and 3 when the file, section, key, integer or name is
// missing, and without reading for a key holding '%', ';', CR or LF (it would change the
// format the key is read with): such a key makes no ConfigRead, so no "READ : " or "FAIL : "
// line is written on ConfigReportChannel for it. Null outputs are allowed.
bool ReadPollingSettings(const BoundedString& file_name, const BoundedString& section_name,
                         const BoundedString& key, int32_t* interval, uint8_t* priority);

// ---------------------------------------------------------------------------------------------
// The debug output journal: 256 channels, each an open text file written by its own polling.
// Any thread may queue lines; the channel's thread appends them to the file, opening and
// closing it on every run, and moves a file larger than DebugOutRotateSize to its name with
// ".old" added first. A caller never waits for the disk. A channel is open from a DebugOutOpen
// with a non-blank name to the next DebugOutOpen on its number or DebugOutCloseAll; open and
// close channels before other threads write to them.

constexpr int32_t DebugOutRotateSize = 1048576;

// The channel tables: each slot is the owner variable of what it holds.
extern TFifo* DebugOutFifos[256];
extern TPolling* DebugOutPollings[256];

// Closes the channel (its polling stopped, then its FIFO freed: lines not yet written are
// lost), then, for a non-blank name, opens it anew on PathFullUpper of the name: a FIFO of the
// capacity; the file deleted first with delete_existing; with write_header four lines queued
// (an empty one, "Debug file of program " + ProgramPath + ".", "File creation time is
// dd.mm.yyyy-hh:nn:ss.", an empty one); the polling "System.DebugOut[n]" with the interval and
// priority of "DebugOutPolling" in "[System]" of the INI file (50 ms and normal without one),
// the interval replaced by the caller's when that is above 0. A FIFO of capacity 0 stays
// without a polling, and every line queued on it is lost.
void DebugOutOpen(uint8_t channel, const BoundedString& file_name, int32_t fifo_capacity,
                  bool write_header, bool delete_existing, int32_t interval);
// Queues the line on the channel and wakes its writer; a line that does not fit is dropped and
// its length + 1 is added to the FIFO's Lost. Nothing on a closed channel. Any thread.
void DebugOutLine(uint8_t channel, const BoundedString& line);
// Under the FIFO's lock: resizes it to the capacity when that holds what is queued, then sets
// growth and maximum size. Nothing on a closed channel.
void DebugOutTune(uint8_t channel, int32_t capacity, int32_t growth_factor, int32_t max_size);
// DebugOutOpen of every channel with an empty name: all closed, no file touched.
void DebugOutCloseAll();
// The writer, a polling callback: appends every line queued in the polling's member FIFO to the
// file named by the FIFO, each followed by CR LF; a line that does not reach the file whole
// (also when the file does not open: no regular file, or another writer holds it for longer
// than 20 ms) is counted in Lost with its length + 1. A file past DebugOutRotateSize is moved to
// its name with ".old" added first, by the writer that holds the file, once the name still leads
// to it, so that of several writers of one file only one moves it. After a write that stopped
// inside a line, the next write first ends that line, so every later line stands on its own; the
// polling's Tag keeps what that line still lacks. A member that is no FIFO ends the polling.
void DebugOutFlush(TPolling* polling, bool& stop);

// ---------------------------------------------------------------------------------------------
// The module's start-up and shut-down. Start-up, once: without a console, the console fallback;
// in every case ReportSink := ConsoleMessageWriter; then, in an executable, the paths; every
// channel closed; ConfigLock and ConfigFiles made. Shut-down, for the matching last stop:
// the report channel closed and ConfigFiles and ConfigLock freed; every channel closed; the
// console fallback undone. ReportSink stays set.

void FioStart();
void FioStop();

}  // namespace korvo
KORVO_API_END
