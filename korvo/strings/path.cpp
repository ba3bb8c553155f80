/*
 * Builds and takes apart path text held in bounded strings; PathFull also asks the platform to
 * resolve a name. Most functions work on a trimmed copy, test its bytes against the three sets
 * below and add text through Appended, which makes the 255-byte cut. The extension functions rest
 * on PathFindExtension, PathJoin on PathAddDelimiter and PathDirectory on PathDropDelimiter.
 * Nothing is kept between calls.
 */
#include "korvo/strings/path.h"

#include "korvo/platform/paths.h"
#include "korvo/strings/_str.h"

namespace korvo {

namespace {

constexpr ByteSet kPathDelimiters = ByteSet().WithBytes("/:\\");
constexpr ByteSet kDirectoryDelimiters = ByteSet().WithBytes("/\\");
constexpr ByteSet kDot = ByteSet().With('.');

// The string followed by the text, cut at 255 bytes.
BoundedString Appended(const BoundedString& s, std::string_view text) {
  BoundedString r = s;
  const size_t room = static_cast<size_t>(kBoundedMax - r.length);
  // The smaller of the two keeps the new length within 255, so the uint8_t cast cannot wrap: at
  // length 253, a text of 4 bytes adds 2.
  const size_t count = text.size() < room ? text.size() : room;
  for (size_t i = 0; i < count; ++i) r.bytes[r.length + i] = text[i];
  r.length = static_cast<uint8_t>(r.length + count);
  return r;
}

// Positions count from 1, so the length is the last byte's position. Both callers rule out an
// empty string first.
char LastByte(const BoundedString& s) { return s.At(s.length); }

// The joint and the trimmed extension that PathDefaultExtension and PathChangeExtension append.
BoundedString WithExtension(const BoundedString& trimmed, const BoundedString& extension) {
  const bool dotted = SLastOf(&kDot, extension) != 0;
  BoundedString r = trimmed;
  if (!SIsBlank(extension) && !dotted) r = Appended(r, ".");
  return Appended(r, STrim(extension).View());
}

}  // namespace

BoundedString PathAddDelimiter(const BoundedString& path) {
  const BoundedString trimmed = STrim(path);
  if (trimmed.Empty()) return BoundedString("\\");
  if (kPathDelimiters.Has(LastByte(trimmed))) return trimmed;
  return Appended(trimmed, "\\");
}

BoundedString PathDropDelimiter(const BoundedString& path) {
  BoundedString trimmed = STrim(path);
  // The length test must come first, since the byte before the last is read too. Counting ':'
  // there keeps the root "C:\" from turning into "C:", which means the drive's current directory.
  if (trimmed.length >= 2 && kDirectoryDelimiters.Has(LastByte(trimmed)) &&
      !kPathDelimiters.Has(trimmed.At(trimmed.length - 1))) {
    --trimmed.length;
  }
  return trimmed;
}

bool PathHasWildcards(const BoundedString& path) {
  for (char c : path.View())
    if (c == '*' || c == '?') return true;
  return false;
}

bool PathIsRelative(const BoundedString& path) {
  // The cast to uint8_t matters where char is signed: bytes above 127 would be negative and get
  // skipped as blanks.
  int32_t i = 1;
  while (i <= path.length && static_cast<uint8_t>(path.At(i)) <= 32) ++i;
  if (i > path.length) return false;
  const char first = path.At(i);
  if (first == '/' || first == '\\') return false;
  return path.At(i + 1) != ':';
}

bool PathFindExtension(const BoundedString& path, int32_t* position) {
  if (position == nullptr) return false;
  const int32_t dot = SLastOf(&kDot, path);
  *position = dot;
  if (dot == 0) return false;
  const int32_t delimiter = SLastOf(&kPathDelimiters, path);
  if (delimiter >= dot) return false;  // the dot belongs to a directory or drive part
  BoundedString after;
  // The 1-based position of the dot is also the 0-based offset of the byte after it.
  after.Assign(path.View().substr(static_cast<size_t>(dot)));
  const bool names_the_file = dot == delimiter + 1 && SIsBlank(after);
  const bool doubled = dot > 1 && path.At(dot - 1) == '.';
  return !names_the_file && !doubled;
}

BoundedString PathDefaultExtension(const BoundedString& path, const BoundedString& extension) {
  const BoundedString trimmed = STrim(path);
  int32_t dot = 0;
  if (PathFindExtension(trimmed, &dot)) return trimmed;
  return WithExtension(trimmed, extension);
}

BoundedString PathChangeExtension(const BoundedString& path, const BoundedString& extension) {
  BoundedString trimmed = STrim(path);
  int32_t dot = 0;
  if (PathFindExtension(trimmed, &dot)) trimmed.length = static_cast<uint8_t>(dot - 1);
  return WithExtension(trimmed, extension);
}

BoundedString PathJoin(const BoundedString& path, const BoundedString& directory) {
  const BoundedString trimmed = STrim(path);
  if (trimmed.Empty() || !PathIsRelative(trimmed) || SIsBlank(directory)) return trimmed;
  return Appended(PathAddDelimiter(directory), trimmed.View());
}

BoundedString PathDirectory(const BoundedString& path) {
  BoundedString head = path;
  // A 1-based position doubles as a byte count: in "C:\f.txt" the last delimiter is at 3, leaving
  // "C:\". Without a delimiter, 0 empties the head.
  head.length = static_cast<uint8_t>(SLastOf(&kPathDelimiters, path));
  return PathDropDelimiter(head);
}

BoundedString PathFull(const BoundedString& path) {
  const BoundedString name = SIsBlank(path) ? BoundedString(".") : STrim(path);
  char zname[kBoundedMax + 1];
  ZFromBounded(zname, name);
  for (char* p = zname; *p != '\0'; ++p)
    if (*p == '/') *p = '\\';
  constexpr uint32_t kMaxPath = 260;  // Win32 MAX_PATH
  char buffer[kMaxPath] = {};
  // Counts from 256 to 259 fit this buffer but not a bounded string, hence the check against
  // kBoundedMax.
  const uint32_t count = PlatformGetFullPathName(zname, kMaxPath, buffer, nullptr);
  // A count of kMaxPath or more is the size the buffer would have needed: nothing was written.
  if (count == 0 || count > static_cast<uint32_t>(kBoundedMax)) return BoundedString();
  return BoundedString(std::string_view(buffer, count));
}

BoundedString PathFullUpper(const BoundedString& path) {
  // PathFull would turn a blank path into the current directory.
  if (SIsBlank(path)) return BoundedString();
  return STrimUpper(PathFull(path));
}

}  // namespace korvo
