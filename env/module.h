// The module's own start-up and shut-down steps, shared between its files.
#pragma once

namespace korvo {

// Computes the four program paths from ExecutablePathSource and DocumentsFolderSource.
void ComputeProgramPaths();
// Empties them (inside a dynamic library they are never computed).
void ClearProgramPaths();

// Sets up the console fallback: the two FIFOs and the standard streams over them.
void StartConsoleFallback();
// Undoes it: the streams closed, the FIFOs freed, the saved stream buffers put back.
void StopConsoleFallback();

}  // namespace korvo
