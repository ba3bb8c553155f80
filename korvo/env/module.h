// The module's own start-up and shut-down steps, shared between its files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvo/env/_fio.h"

namespace korvo {

// The module's start counter: the entry points that need the start-up's state ask it.
extern TStartCounter FioStarts;

// Computes the four program paths from ExecutablePathSource and DocumentsFolderSource.
void ComputeProgramPaths();
// Empties them (inside a dynamic library they are never computed).
void ClearProgramPaths();

// Sets up the console fallback: the two FIFOs and the standard streams over them.
void StartConsoleFallback();
// Undoes it: the streams closed, the FIFOs freed, the saved stream buffers put back.
void StopConsoleFallback();

// Empties both channel tables (nothing is freed: at start-up no channel is open).
void ClearDebugOutTables();

// The configuration start-up (ConfigLock, then ConfigFiles under it) and shut-down (under the
// lock: the report channel closed and ConfigFiles freed; then the lock freed).
void StartConfig();
void StopConfig();

// The raising cores of SectionText and GetSectionList, for the configuration walk: a text or a
// list that cannot be built or kept raises there (memory refused), where the public routines
// report it and give an empty text or null, which the walk could not tell from a section or a
// file that is not there.
std::string SectionTextOrRaise(TSection* section, uint16_t form);
// SectionListOrRaise takes the name in its canonical form (PathFullUpper), as the walk has it.
TSectionList* SectionListOrRaise(TConfigFileList* list, const BoundedString& name);

// The raising cores of FileStamp, FileExistsAs and EnvironmentText, for the configuration walk:
// a refused allocation raises there, where the public routines report it and give "no file",
// "no such file" or "no such variable", which the walk would take for the truth and keep.
void TakeFileStamp(const std::string& name, TFileStamp* stamp);
bool FileExistsAsOrRaise(const BoundedString& name, int32_t mask);
std::string EnvironmentTextOrRaise(const std::string& name, int32_t buffer_size);
// ResolveConfigName with the environment read through EnvironmentTextOrRaise, raising where the
// public routine reports and gives an empty name.
std::string ResolveConfigNameOrRaise(const std::string& name, const std::string& default_extension,
                                     const std::string& base_file, const std::string& var_pairs,
                                     const std::string& program_prefix,
                                     const std::string& home_prefix);

// FileChanged, handing out the fresh stamp it took (*taken false when it took none: within
// ConfigCacheTime, or after a failed read).
bool FileChangedStamp(TSectionList* list, TFileStamp* fresh, bool* taken);
// ReadTextFileLines of a file the caller has just found (its stamp has attributes): the same
// reading without looking for the file first. A file gone meanwhile fails to open (a status
// other than 0), as the look would have failed (-1).
int32_t ReadFoundTextFileLines(const BoundedString& name, TextLineProc callback, void* user_data,
                               int32_t buffer_size);
// The same reading with each line handed on as a view of its first 255 bytes, valid only during
// the call, where it lies in the buffer: no copy of it is made for a callback that keeps it in
// a place of its own.
using TextViewProc = void (*)(std::string_view line, void* user_data, bool* stop);
int32_t ReadFoundTextFileViews(const BoundedString& name, TextViewProc callback, void* user_data,
                               int32_t buffer_size);
// ReadSections with the stamp just taken by FileChangedStamp, so that a changed file is not
// stamped twice in one use; null takes a stamp as ReadSections does.
bool ReadSectionsStamped(TSectionList* list, const TFileStamp* fresh);

}  // namespace korvo
