// Standard input and output over two FIFOs for a program without a console, and the report
// sink that writes to whichever of the two the program has.
#include <iostream>
#include <streambuf>

#include "korvo/env/_fio.h"
#include "korvo/env/module.h"
#include "korvo/platform/console.h"
#include "korvo/platform/files.h"

namespace korvo {

namespace {

constexpr int32_t kInFifoCapacity = 65536;
constexpr int32_t kInFifoMaxSize = 67108864;
constexpr int32_t kOutFifoCapacity = 131072;
constexpr int32_t kOutFifoMaxSize = 134217728;
constexpr int32_t kFifoGrowth = 2;
constexpr int32_t kDeviceBuffer = 128;

TFifo* ConsoleInFifo = nullptr;
TFifo* ConsoleOutFifo = nullptr;

// The text-file device over a FIFO: no handle, its own 128-byte buffer, a name; closed until
// opened. Reading fills the buffer from the FIFO (nothing there is the end of the file);
// writing empties it into the FIFO with counting writes and always succeeds.
class FifoTextDevice : public std::streambuf {
 public:
  FifoTextDevice(TFifo** fifo, const char* name) : fifo_(fifo), name_(name) {}

  void OpenForReading() {
    open_ = true;
    writing_ = false;
    setg(buffer_, buffer_, buffer_);
  }
  void OpenForWriting() {
    open_ = true;
    writing_ = true;
    setp(buffer_, buffer_ + kDeviceBuffer);
  }
  bool IsOpen() const { return open_; }
  void Close() {
    if (writing_) Empty();
    open_ = false;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
  }
  const char* name() const { return name_; }

 protected:
  int_type underflow() override {
    if (!open_ || writing_) return traits_type::eof();
    int32_t n = Read(*fifo_, buffer_, kDeviceBuffer);
    setg(buffer_, buffer_, buffer_ + (n > 0 ? n : 0));
    return n > 0 ? traits_type::to_int_type(buffer_[0]) : traits_type::eof();
  }
  int_type overflow(int_type c) override {
    if (!open_ || !writing_) return traits_type::eof();
    Empty();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    if (open_ && writing_) Empty();
    return 0;
  }

 private:
  void Empty() {
    int32_t held = static_cast<int32_t>(pptr() - pbase());
    if (held > 0) Write(*fifo_, pbase(), held);  // what does not fit is counted in Lost
    setp(buffer_, buffer_ + kDeviceBuffer);
  }

  TFifo** fifo_;
  const char* name_;
  bool open_ = false;
  bool writing_ = false;
  char buffer_[kDeviceBuffer];
};

FifoTextDevice input_device(&ConsoleInFifo, "CON:\\INPUT");
FifoTextDevice output_device(&ConsoleOutFifo, "CON:\\OUTPUT");

// The standard streams as they were before the fallback.
struct SavedStreams {
  bool saved = false;
  std::streambuf* in = nullptr;
  std::streambuf* out = nullptr;
  std::ios_base::fmtflags out_flags{};
} saved_streams;

TFifo* NewConsoleFifo(TFifo** variable, int32_t capacity, int32_t max_size) {
  *variable = NewFifo(capacity, BoundedString(), 0);
  SetOwnerRef(*variable, variable);
  SetMaxSize(*variable, max_size);
  SetGrowth(*variable, kFifoGrowth);
  return *variable;
}

}  // namespace

void StartConsoleFallback() {
  saved_streams.saved = true;
  saved_streams.in = std::cin.rdbuf();
  saved_streams.out = std::cout.rdbuf();
  saved_streams.out_flags = std::cout.flags();
  std::cout.flush();

  NewConsoleFifo(&ConsoleInFifo, kInFifoCapacity, kInFifoMaxSize);
  input_device.OpenForReading();
  std::cin.rdbuf(&input_device);
  std::cin.clear();

  NewConsoleFifo(&ConsoleOutFifo, kOutFifoCapacity, kOutFifoMaxSize);
  output_device.OpenForWriting();
  std::cout.rdbuf(&output_device);
  std::cout.clear();
  std::cout.setf(std::ios_base::unitbuf);
  PlatformRedirectStdStreams(&input_device, &output_device);
}

void StopConsoleFallback() {
  if (input_device.IsOpen()) input_device.Close();
  FreeFifo(&ConsoleInFifo);
  if (output_device.IsOpen()) output_device.Close();
  FreeFifo(&ConsoleOutFifo);
  if (!saved_streams.saved) return;
  PlatformRedirectStdStreams(nullptr, nullptr);
  std::cin.rdbuf(saved_streams.in);
  std::cin.clear();
  std::cout.rdbuf(saved_streams.out);
  std::cout.flags(saved_streams.out_flags);
  std::cout.clear();
  saved_streams = SavedStreams();
}

TFifo* GetConsoleInFifo() { return ConsoleInFifo; }
TFifo* GetConsoleOutFifo() { return ConsoleOutFifo; }

void ConsoleMessageWriter(const std::string& text) {
  if (PlatformIsConsoleProgram()) {
    // A console that cannot be written loses the report, nothing more: the caller's own error
    // state is kept.
    uint32_t saved = PlatformStdIOResult();
    PlatformStdOutWrite(text);
    PlatformStdOutFlush();
    PlatformStdIOResult();
    PlatformSetIOResult(saved);
    return;
  }
  TFifo* fifo = ConsoleOutFifo;
  if (IsValidObject(fifo)) WriteText(fifo, text);
}

}  // namespace korvo
