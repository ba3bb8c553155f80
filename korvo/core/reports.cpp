// The standard error report and its helpers.
#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "korvo/core/_alloc.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/process.h"

namespace korvo {

// While this is null, SendTo drops the text; only ReportToSinkOrStdErr has a fallback.
ReportSinkProc ReportSink = nullptr;
ExceptionHookProc ExceptionHook = nullptr;

namespace {

// Single bytes, not UTF-8 sequences. CleanExceptionText searches for the opening byte, so both
// must stay one char.
const char kOpenQuote = '\xAB';
const char kCloseQuote = '\xBB';

// Only a leading "korvo::" is cut: korvo::TLatch gives TLatch, while std::runtime_error keeps its
// namespace. A name that cannot be demangled is used raw.
std::string Demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = (status == 0 && name != nullptr) ? name : type.name();
  // The demangler allocates its result with malloc, so it is freed here once copied; free accepts
  // the null of a failed call.
  std::free(name);
  // The library's own classes are shown by their own names, without the namespace.
  const std::string prefix = "korvo::";
  if (result.compare(0, prefix.size(), prefix) == 0) result.erase(0, prefix.size());
  return result;
}

// The search resumes after the inserted text, so a replacement is never scanned again by the same
// rule. `from` must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = text.find(from);
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
}

// "Exception %s in module %s at %p.\n%s%s": C++ keeps no raise address, so the code address is
// the place that made the report, which lies in the module that caught the exception.
std::string SystemDescription(const std::exception& exception, const void* code_address) {
  // These values stand if the lookup leaves them alone: an unknown module and the full address.
  std::string module = "?";
  uintptr_t offset = reinterpret_cast<uintptr_t>(code_address);
  PlatformModuleOfAddress(code_address, &module, &offset);
  std::string message = exception.what();
  char head[512];
  // A very long class or module name is cut at 511 characters; the message is appended afterwards
  // and is not limited by this buffer.
  std::snprintf(head, sizeof head, "Exception %s in module %s at %08" PRIXPTR ".\n",
                ClassNameOf(exception).c_str(), module.c_str(), offset);
  std::string text = head + message;
  // An empty message also gets its dot, giving "....\n." at the end; CleanExceptionText turns that
  // into an empty pair of quotes.
  if (message.empty() || message.back() != '.') text += '.';
  if (text.size() > 1024) text.resize(1024);
  return text;
}

}  // namespace

// typeid on a reference to a polymorphic type gives the dynamic class, so a caught base reference
// still names the thrown class.
std::string ClassNameOf(const std::exception& exception) { return Demangled(typeid(exception)); }

std::string ClassNameOf(const TMasterObject* object) {
  if (object == nullptr) return std::string();
  return Demangled(typeid(*object));
}

// The name is worked out once, under call_once, so concurrent first callers are served correctly.
// Either slash ends the directory part, and the name is cut to 31 bytes.
std::string ProgramFileName() {
  static std::string name;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string path = PlatformExecutablePath();
    size_t slash = path.find_last_of("\\/");
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 31) name.resize(31);
  });
  return name;
}

// With a four-digit year this is 19 characters: 10 of date, a dash and 8 of time. Only the
// separator within the time comes from the platform.
std::string TimeStamp() {
  PlatformDateTime now = PlatformLocalNow();
  char sep = PlatformTimeSeparator();
  char text[64];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d-%02d%c%02d%c%02d", static_cast<int>(now.year),
                static_cast<int>(now.month), static_cast<int>(now.day), static_cast<int>(now.hour),
                sep, static_cast<int>(now.minute), sep, static_cast<int>(now.second));
  return text;
}

std::string Quote(const std::string& text) { return kOpenQuote + text + kCloseQuote; }

// Null counts as nice, and so does any class derived from ENiceException.
bool IsNiceException(const std::exception* exception) {
  return exception == nullptr || dynamic_cast<const ENiceException*>(exception) != nullptr;
}

namespace {

// The sink is a parameter so that a caller can pass a fallback without changing ReportSink.
// Joining the text happens inside the try too, so running out of memory there also just loses the
// report.
void SendTo(ReportSinkProc sink, const std::string& text, const std::string& suffix) {
  if (sink == nullptr) return;
  try {
    sink(text + suffix);
  } catch (...) {
    // A sink that fails loses this report; the caller goes on.
  }
}

// Standard error is a text stream of the C runtime: its lines end the platform's way, so the
// report's CR LF goes as a plain line end (Win32's runtime writes CR LF for it).
void StandardErrorSink(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SendToSink(const std::string& text, const std::string& suffix) {
  SendTo(ReportSink, text, suffix);
}

int32_t SendToHook(const std::string& text) {
  // One read serves both the test and the call, so a hook cleared in between does not lead to a
  // call through null.
  ExceptionHookProc hook = ExceptionHook;
  if (text.empty() || hook == nullptr) return 0;
  try {
    return hook(text);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return 0;
  }
}

std::string CleanExceptionText(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  // Blank text leaves first equal to last, which gives an empty string.
  std::string s = text.substr(first, last - first);
  // The trailing space is part of the match, so the lone word "Exception" stays.
  if (s.compare(0, 10, "Exception ") == 0) s.erase(0, 10);
  if (!s.empty() && s.back() == '.') s.pop_back();
  // The rules run in order, each over the result of the one before, and match case. "Invalid
  // floating point operation" first becomes "Invalid float operation", then "Bad float operation".
  static const char* const kRules[][2] = {
      {"Cannot access package information for package ", "Fail package "},
      {"Access violation ", "Violation "},
      {" is not a valid ", " is bad "},
      {" floating point ", " float "},
      {"Floating point ", "Float "},
      {" of address ", " of "},
      {" at address ", " at "},
      {" in module ", " in "},
      {"Invalid ", "Bad "},
  };
  for (const auto& rule : kRules) ReplaceAll(s, rule[0], rule[1]);
  // The first sentence break becomes an opening quote: "C in app.exe at 0001A2B3.\nViolation"
  // turns into the place followed by the quoted message. Each kind of line end is replaced once at
  // most.
  ReplaceFirst(s, ".\r\n", std::string(" ") + kOpenQuote);
  ReplaceFirst(s, ".\n", std::string(" ") + kOpenQuote);
  // An opening quote that was already in the input is closed here as well.
  if (s.find(kOpenQuote) != std::string::npos) s += kCloseQuote;
  return s;
}

namespace {

// ReportException with the sink to send to and the address of the code that made the report.
void ReportThrough(ReportSinkProc sink, const std::exception* exception,
                   const TMasterObject* object, const std::string& text, const void* code_address) {
  try {
    if (exception == nullptr) {
      // Without an exception there must be both an object and a text, and the text goes out
      // without a stamp.
      if (object != nullptr && !text.empty()) SendTo(sink, text, "\r\n");
      return;
    }
    // Tested first, because an echo is sent as its message alone: stamp, object and note are left
    // out.
    if (dynamic_cast<const EEchoException*>(exception) != nullptr) {
      SendTo(sink, exception->what(), "\r\n");
      return;
    }
    // Taken once, so all lines of one report carry the same time even if the second changes
    // meanwhile.
    const std::string stamp = TimeStamp() + " => ";
    const std::string head = "Exception " + Quote(ClassNameOf(*exception));
    const std::string note = text.empty() ? std::string() : " note " + Quote(text);
    const std::string from =
        " from " + Quote(object != nullptr ? ClassNameOf(object) : std::string("Unknown"));
    // A soft exception gets one line with its message as it is, not shortened by
    // CleanExceptionText, and never reaches the hook.
    if (dynamic_cast<const ESoftException*>(exception) != nullptr) {
      SendTo(sink, stamp + head + " hint " + Quote(exception->what()) + from + note, "\r\n");
      return;
    }
    const std::string system = CleanExceptionText(SystemDescription(*exception, code_address));
    const std::string where =
        " in " + ProgramFileName() + " PID " + std::to_string(PlatformProcessId());
    const std::string hint = " hint " + Quote(CleanExceptionText(exception->what()));
    // All four lines go in a single call, so the sink receives the report as one text.
    SendTo(sink,
           stamp + head + where + "\r\n" + stamp + head + from + note + "\r\n" + stamp + head +
               hint + "\r\n" + stamp + system,
           "\r\n");
    // The hook comes after the sink, so the report has already been sent when the hook runs. Its
    // lines have command prefixes in place of the stamp.
    if (!IsNiceException(exception) && ExceptionHook != nullptr) {
      const std::string info = "@Silent @OnException --info ";
      SendToHook("@Silent @OnException " + head + where + "\r\n" + info + head + from + note +
                 "\r\n" + info + head + hint + "\r\n" + info + system + "\r\n");
    }
  } catch (const std::exception& failure) {
    SendTo(sink, failure.what(), "\r\n");
  }
}

}  // namespace

void ReportException(const std::exception* exception, const TMasterObject* object,
                     const std::string& text) {
  // The return address is taken here, not in ReportThrough, where it would point into this
  // function instead of its caller.
  ReportThrough(ReportSink, exception, object, text, __builtin_return_address(0));
}

void ReportToSinkOrStdErr(const std::exception* exception, const TMasterObject* object,
                          const std::string& text) {
  // Read once, so the sink that was tested is the sink that is used.
  ReportSinkProc sink = ReportSink;
  ReportThrough(sink != nullptr ? sink : StandardErrorSink, exception, object, text,
                __builtin_return_address(0));
}

void ReportNotStarted(TNotStartedNote* note, const char* operation, const char* module) {
  // A cheap way out once the note is made; the exchange below decides between threads that both
  // still see 0.
  if (note == nullptr || PlatformRelaxedLoad32(&note->Made) != 0) return;
  int32_t expected = 0;
  // Only the thread that changes 0 to 1 reports. The mark is set before the message is built, so a
  // failure there is not tried again.
  if (!PlatformAtomicCompareExchange32(&note->Made, &expected, 1)) return;
  try {
    const ENotStarted failure(std::string(operation) + " called without StartModules: module " +
                              module + " is not started");
    ReportToSinkOrStdErr(&failure, nullptr, std::string());
  } catch (const std::exception&) {
    // No memory for the message: the operation still gives its neutral value.
  }
}

}  // namespace korvo
