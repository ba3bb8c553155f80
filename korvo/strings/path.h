// File path text: building and comparing file names from pieces, with the Windows path
// conventions on every host: '\' and '/' both separate directories and ':' ends a drive name.
// Every operation works on bounded strings, trims its input as STrim does (unless said
// otherwise) and never raises; a result that would pass 255 bytes keeps its first 255, so an
// appended delimiter or extension is what gets cut off.
//
// PathFullUpper is the library's canonical form of a file name: two names denote the same file
// for the library when their PathFullUpper forms are equal byte for byte.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"
#include "korvo/strings/bounded.h"

KORVO_API_BEGIN
namespace korvo {

// The trimmed path with a '\' appended unless it already ends in '/', ':' or '\'; a blank path
// gives "\". "C:" stays "C:".
BoundedString PathAddDelimiter(const BoundedString& path);

// The trimmed path without its last byte when it has at least 2 bytes, the last is '/' or '\'
// and the one before is none of '/', ':', '\'; otherwise the trimmed path. "dir/" gives "dir";
// "C:\", "\" and "dir\\" stay as they are.
BoundedString PathDropDelimiter(const BoundedString& path);

// True when the path holds '*' or '?' anywhere.
bool PathHasWildcards(const BoundedString& path);

// Leading blanks skipped: false when the first other byte is '/' or '\' or is followed by ':',
// and false for a blank path; true otherwise. "x\y" is relative; "C:\x", "c:x", "\x" are not.
bool PathIsRelative(const BoundedString& path);

// Finds the extension of the path as it is (not trimmed). The position receives the 1-based
// position of the last '.' (0 when there is none). The result is true when that dot starts an
// extension: it is not inside a directory or drive part, it is not a name of its own ("dir\."
// has none; ".profile" has one) and the byte before it is not another dot ("dir\.." has none).
// "name." has an empty extension. A null position gives false and does nothing.
bool PathFindExtension(const BoundedString& path, int32_t* position);

// The trimmed path, unchanged when it has an extension; otherwise followed by the joint and the
// trimmed extension. The joint is "." unless the extension is blank or holds a '.' anywhere.
// "cfg" with "INI" or ".INI" gives "cfg.INI"; "x.cfg" with "INI" stays "x.cfg".
BoundedString PathDefaultExtension(const BoundedString& path, const BoundedString& extension);

// The trimmed path without its extension (from its dot on), then the joint and the trimmed
// extension as in PathDefaultExtension: a blank extension removes the extension.
// "prog.exe" with ".INI" gives "prog.INI"; with a blank extension "prog".
BoundedString PathChangeExtension(const BoundedString& path, const BoundedString& extension);

// PathAddDelimiter(directory) followed by the trimmed path when that is relative and the
// directory is not blank; otherwise the trimmed path. "x.cfg" in "C:\dir" (or "C:\dir\") gives
// "C:\dir\x.cfg"; "\x.cfg" stays "\x.cfg".
BoundedString PathJoin(const BoundedString& path, const BoundedString& directory);

// The bytes before the last '/', ':' or '\' of the path, delimiter included, then
// PathDropDelimiter of that; empty when the path has no delimiter. "C:\dir\f.txt" gives
// "C:\dir", "C:\f.txt" gives "C:\", "\f" gives "\".
BoundedString PathDirectory(const BoundedString& path);

// The full path from the system (PlatformGetFullPathName): of "." for a blank path, else of the
// trimmed path with '/' turned into '\'. Relative names are completed by the current directory,
// "." and ".." are resolved, '\' separates; the file need not exist. Empty when the system
// fails, and when the full path is longer than 255 bytes: a cut path would name another file.
BoundedString PathFull(const BoundedString& path);

// Empty for a blank path; otherwise PathFull in upper case (STrimUpper: the code page 1251
// letters too).
BoundedString PathFullUpper(const BoundedString& path);

}  // namespace korvo
KORVO_API_END
