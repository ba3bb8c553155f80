// The file layer on real files in a temporary directory, on both backends alike.
#include "korvo/platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvo/platform/console.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/platform_test_util.h"
#include "korvo/platform/process.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace korvo {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("korvo-files-" + std::to_string(PlatformProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  // The library form of a name in the directory: '\' separators.
  std::string Path(const std::string& name) const {
    std::string path = (root_ / name).string();
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
};

TEST_F(FilesTest, AttributesOfFilesAndDirectories) {
  Write("plain.txt", "x");
  fs::create_directory(root_ / "sub");
  EXPECT_EQ(kFileAttributeArchive, PlatformFileAttributes(Path("plain.txt")) & 0x3F);
  EXPECT_EQ(kFileAttributeDirectory, PlatformFileAttributes(Path("sub")) &
                                         (kFileAttributeDirectory | kFileAttributeArchive));
  EXPECT_EQ(kInvalidFileAttributes, PlatformFileAttributes(Path("missing")));
  EXPECT_EQ(kInvalidFileAttributes, PlatformFileAttributes(""));
  fs::permissions(root_ / "plain.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_NE(0u, PlatformFileAttributes(Path("plain.txt")) & kFileAttributeReadOnly);
#if !defined(_WIN32)
  Write(".profile", "x");
  EXPECT_NE(0u, PlatformFileAttributes(Path(".profile")) & kFileAttributeHidden);
  // A component in other letter case is found as Wine finds it.
  EXPECT_EQ(kFileAttributeDirectory, PlatformFileAttributes(Path("SUB")) & 0x10);
#endif
}

#if !defined(_WIN32)
// Names in another letter case resolve to what is on disk, also after the disk changed.
TEST_F(FilesTest, NativePathsMatchOtherLetterCase) {
  fs::create_directories(root_ / "Sub" / "Deep");
  Write("Sub/Deep/File.txt", "x");
  std::string root = root_.string();
  struct Case {
    std::string path, native;
  } cases[] = {
      {root + "/SUB/DEEP/FILE.TXT", root + "/Sub/Deep/File.txt"},
      {root + "\\sub\\deep\\file.txt", root + "/Sub/Deep/File.txt"},
      {root + "/SUB/deep/", root + "/Sub/Deep/"},
      {root + "/SUB//DEEP/NEW.TXT", root + "/Sub//Deep/NEW.TXT"},  // a file yet to be made
      {root + "/NONE/FILE.TXT", root + "/NONE/FILE.TXT"},
  };
  for (int round = 0; round < 2; ++round)  // the second round answers from what was found
    for (const Case& c : cases) EXPECT_EQ(c.native, PlatformNativePath(c.path)) << c.path;
  // The name as written wins once it exists; a found name that went is looked for again.
  fs::create_directories(root_ / "SUB" / "DEEP");
  Write("SUB/DEEP/FILE.TXT", "y");
  EXPECT_EQ(root + "/SUB/DEEP/FILE.TXT", PlatformNativePath(root + "/SUB/DEEP/FILE.TXT"));
  fs::remove_all(root_ / "SUB");
  fs::rename(root_ / "Sub", root_ / "sUB");
  EXPECT_EQ(root + "/sUB/Deep/File.txt", PlatformNativePath(root + "/SUB/DEEP/FILE.TXT"));
}
#endif

struct Found {
  std::vector<std::string> names;
};

bool Collect(const std::string& name, uint32_t, void* user) {
  static_cast<Found*>(user)->names.push_back(name);
  return true;
}

TEST_F(FilesTest, DirectorySearchMatchesStarsAndQuestionMarks) {
  for (const char* name : {"a.cfg", "ab.cfg", "abc.txt", "noext"}) Write(name, "x");
  struct Case {
    const char* mask;
    std::vector<std::string> names;
  } cases[] = {
      {"*.cfg", {"a.cfg", "ab.cfg"}},
      {"A?.CFG", {"ab.cfg"}},
      {"a*", {"a.cfg", "ab.cfg", "abc.txt"}},
      {"noext*.*", {"noext"}},
      {"*.zip", {}},
      {"x?", {}},
      // '?' stands for exactly one byte, never for none.
      {"ab?.cfg", {}},
      {"noext?", {}},
  };
  for (const Case& c : cases) {
    Found found;
    uint32_t code = PlatformFindFiles(Path(c.mask), Collect, &found);
    std::sort(found.names.begin(), found.names.end());
    EXPECT_EQ(c.names, found.names) << c.mask;
    EXPECT_EQ(c.names.empty() ? ERROR_FILE_NOT_FOUND_CODE : 0u, code) << c.mask;
  }
  Found all;
  EXPECT_EQ(0u, PlatformFindFiles(Path("*"), Collect, &all));
  EXPECT_NE(all.names.end(), std::find(all.names.begin(), all.names.end(), "."));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND_CODE, PlatformFindFiles(Path("nodir\\*"), nullptr, nullptr));
}

TEST_F(FilesTest, SearchGivesEachEntrysAttributesAndStopsWhenAsked) {
  Write("f.txt", "x");
  fs::create_directory(root_ / "d.txt");
  struct Seen {
    int calls = 0;
    uint32_t attributes = 0;
  } seen;
  auto first = [](const std::string&, uint32_t attributes, void* user) {
    Seen* s = static_cast<Seen*>(user);
    ++s->calls;
    s->attributes |= attributes;
    return true;
  };
  EXPECT_EQ(0u, PlatformFindFiles(Path("?.txt"), first, &seen));
  EXPECT_EQ(2, seen.calls);
  EXPECT_NE(0u, seen.attributes & kFileAttributeDirectory);
  EXPECT_NE(0u, seen.attributes & kFileAttributeArchive);
  Seen stopped;
  auto stop = [](const std::string&, uint32_t, void* user) {
    ++static_cast<Seen*>(user)->calls;
    return false;
  };
  PlatformFindFiles(Path("?.txt"), stop, &stopped);
  EXPECT_EQ(1, stopped.calls);
}

TEST_F(FilesTest, ExclusiveOpenShutsOutEveryOtherOpen) {
  Write("held.txt", "12345");
  uint32_t error = 0;
  PlatformFile held = PlatformOpenFile(Path("held.txt"), PlatformOpenMode::kReadExclusive, &error);
  ASSERT_NE(kPlatformNoFile, held);
  EXPECT_EQ(0u, error);
  uint64_t size = 0, time = 0;
  EXPECT_EQ(0u, PlatformFileSize(held, &size));
  EXPECT_EQ(5u, size);
  EXPECT_EQ(0u, PlatformFileWriteTime(held, &time));
  EXPECT_GT(time, 116444736000000000ull);  // after 1970
  for (PlatformOpenMode mode :
       {PlatformOpenMode::kReadExclusive, PlatformOpenMode::kRead, PlatformOpenMode::kAppend}) {
    EXPECT_EQ(kPlatformNoFile, PlatformOpenFile(Path("held.txt"), mode, &error));
    EXPECT_EQ(ERROR_SHARING_VIOLATION_CODE, error);
  }
  EXPECT_EQ(0u, PlatformCloseFile(held));
  PlatformFile again = PlatformOpenFile(Path("held.txt"), PlatformOpenMode::kReadExclusive, &error);
  EXPECT_NE(kPlatformNoFile, again);
  PlatformCloseFile(again);
  // Readers share with readers.
  PlatformFile a = PlatformOpenFile(Path("held.txt"), PlatformOpenMode::kRead, nullptr);
  PlatformFile b = PlatformOpenFile(Path("held.txt"), PlatformOpenMode::kRead, nullptr);
  EXPECT_NE(kPlatformNoFile, a);
  EXPECT_NE(kPlatformNoFile, b);
  PlatformCloseFile(a);
  PlatformCloseFile(b);
}

TEST_F(FilesTest, WritersOfOneFileExcludeEachOther) {
  Write("log", "kept\r\n");
  uint32_t error = 0;
  PlatformFile writer = PlatformOpenFile(Path("log"), PlatformOpenMode::kAppend, &error);
  ASSERT_NE(kPlatformNoFile, writer);
  for (PlatformOpenMode mode : {PlatformOpenMode::kAppend, PlatformOpenMode::kCreate}) {
    EXPECT_EQ(kPlatformNoFile, PlatformOpenFile(Path("log"), mode, &error));
    EXPECT_EQ(ERROR_SHARING_VIOLATION_CODE, error);
  }
  EXPECT_EQ("kept\r\n", Read("log"));  // the refused create emptied nothing
  // Readers still read beside the writer, and a writer joins readers.
  PlatformFile reader = PlatformOpenFile(Path("log"), PlatformOpenMode::kRead, &error);
  EXPECT_NE(kPlatformNoFile, reader);
  PlatformCloseFile(writer);
  writer = PlatformOpenFile(Path("log"), PlatformOpenMode::kAppend, &error);
  EXPECT_NE(kPlatformNoFile, writer);
  EXPECT_EQ(0u, PlatformWriteFile(writer, "more\r\n", 6));
  PlatformCloseFile(writer);
  PlatformCloseFile(reader);
  EXPECT_EQ("kept\r\nmore\r\n", Read("log"));
}

// Names that are no regular file: every open refuses them at once with 5, never waiting for a
// peer or reading without end; the stamp keeps their attributes only.
TEST_F(FilesTest, OpensRefuseWhatIsNoRegularFile) {
  Watchdog watchdog("an open of a FIFO or device");
#if defined(_WIN32)
  // CON opens, or fails without a console (Wine gives 6 then): refused either way.
  std::vector<std::string> names = {"NUL", "CON"};
#else
  ASSERT_TRUE(PlatformMakeFifoForTest(Path("fifo")));
  std::vector<std::string> names = {Path("fifo"), "\\dev\\zero", "\\dev\\null", "\\dev\\urandom"};
#endif
  for (const std::string& name : names) {
    for (PlatformOpenMode mode : {PlatformOpenMode::kReadExclusive, PlatformOpenMode::kRead,
                                  PlatformOpenMode::kAppend, PlatformOpenMode::kCreate}) {
      uint32_t error = 0;
      PlatformFile file = PlatformOpenFile(name, mode, &error);
      EXPECT_EQ(kPlatformNoFile, file) << name << " " << static_cast<int>(mode);
      if (name != "CON") {
        EXPECT_EQ(ERROR_ACCESS_DENIED_CODE, error) << name << " " << static_cast<int>(mode);
      } else {
        EXPECT_NE(0u, error) << name << " " << static_cast<int>(mode);
      }
      PlatformCloseFile(file);
    }
    PlatformStdIOResult();
    EXPECT_EQ(nullptr, PlatformTextOpenRead(name, nullptr, 0)) << name;
    uint32_t code = PlatformStdIOResult();
    EXPECT_TRUE(code == ERROR_ACCESS_DENIED_CODE || (name == "CON" && code != 0)) << name << code;
    // Appends take the null device, which never blocks (PlatformAppendToFile's own rule).
    const bool null_device = name == "NUL" || name == "\\dev\\null";
    EXPECT_EQ(null_device, PlatformAppendToFile(name, "x", 1)) << name;
    PlatformStamp stamp = PlatformStampFile(name);
    EXPECT_FALSE(stamp.opened || stamp.has_size || stamp.has_time) << name;
  }
}

TEST_F(FilesTest, StampOfFilesHeldElsewhereMissingAndDirectories) {
  Write("f", "abc");
  fs::create_directory(root_ / "dir");
  PlatformStamp stamp = PlatformStampFile(Path("f"));
  EXPECT_EQ(kFileAttributeArchive, stamp.attributes & 0x3F);
  EXPECT_TRUE(stamp.opened && stamp.has_size && stamp.has_time);
  EXPECT_EQ(3u, stamp.size);
  PlatformFile held = PlatformOpenFile(Path("f"), PlatformOpenMode::kReadExclusive, nullptr);
  PlatformStamp blocked = PlatformStampFile(Path("f"));
  PlatformCloseFile(held);
  EXPECT_EQ(stamp.attributes, blocked.attributes);
  EXPECT_FALSE(blocked.opened || blocked.has_size || blocked.has_time);
  PlatformStamp dir = PlatformStampFile(Path("dir"));
  EXPECT_NE(0u, dir.attributes & kFileAttributeDirectory);
  EXPECT_FALSE(dir.opened);
  EXPECT_EQ(kInvalidFileAttributes, PlatformStampFile(Path("missing")).attributes);
  EXPECT_EQ(kInvalidFileAttributes, PlatformStampFile("").attributes);
}

// A stamp follows its name from one look to the next: a file rewritten, replaced by another,
// held by another open, gone and back; and a stamp leaves nothing held that another open could
// meet.
TEST_F(FilesTest, StampsFollowRewritesReplacementsAndHolders) {
  const auto size_of = [&](const char* name) {
    PlatformStamp stamp = PlatformStampFile(Path(name));
    return stamp.has_size ? static_cast<int64_t>(stamp.size) : -1;
  };
  const auto held_while = [&](const char* name) {
    PlatformFile held = PlatformOpenFile(Path(name), PlatformOpenMode::kReadExclusive, nullptr);
    EXPECT_NE(kPlatformNoFile, held) << name;
    PlatformStamp stamp = PlatformStampFile(Path(name));
    PlatformCloseFile(held);
    return stamp.opened || stamp.has_size || stamp.has_time;
  };
  Write("f", "abc");
  EXPECT_EQ(3, size_of("f"));
  EXPECT_EQ(3, size_of("f"));
  EXPECT_FALSE(held_while("f"));
  EXPECT_EQ(3, size_of("f"));
  for (PlatformOpenMode mode : {PlatformOpenMode::kReadExclusive, PlatformOpenMode::kAppend}) {
    PlatformFile file = PlatformOpenFile(Path("f"), mode, nullptr);
    EXPECT_NE(kPlatformNoFile, file) << static_cast<int>(mode);  // the stamp holds nothing
    PlatformCloseFile(file);
  }
  Write("f", "abcde");  // rewritten in place
  EXPECT_EQ(5, size_of("f"));
  Write("g", "abcdefg");
  ASSERT_EQ(0u, PlatformMoveFile(Path("g"), Path("f"), true));  // replaced by another file
  EXPECT_EQ(7, size_of("f"));
  EXPECT_FALSE(held_while("f"));  // the new file's holder, not the old file's, counts
  EXPECT_EQ(7, size_of("f"));
  fs::remove(root_ / "f");
  EXPECT_EQ(kInvalidFileAttributes, PlatformStampFile(Path("f")).attributes);
  Write("f", "ab");
  EXPECT_EQ(2, size_of("f"));
  EXPECT_FALSE(held_while("f"));
}

#if !defined(_WIN32)
// A name found in another letter case: its stamp is that file's, held or not, until a file of
// the name as written appears, which then wins, for the stamp and the open alike.
TEST_F(FilesTest, StampOfANameFoundInAnotherLetterCase) {
  Write("both.txt", "abc");
  const std::string upper = Path("BOTH.TXT");
  const auto size_of = [&] {
    PlatformStamp stamp = PlatformStampFile(upper);
    return stamp.has_size ? static_cast<int64_t>(stamp.size) : -1;
  };
  EXPECT_EQ(3, size_of());
  EXPECT_EQ(3, size_of());
  PlatformFile held = PlatformOpenFile(Path("both.txt"), PlatformOpenMode::kRead, nullptr);
  ASSERT_NE(kPlatformNoFile, held);
  EXPECT_EQ(-1, size_of());  // a reader holds it: no sharing is to be had
  PlatformCloseFile(held);
  Write("BOTH.TXT", "abcde");
  EXPECT_EQ(5, size_of());
  PlatformFile file = PlatformOpenFile(upper, PlatformOpenMode::kRead, nullptr);
  ASSERT_NE(kPlatformNoFile, file);
  char bytes[8] = {};
  uint32_t done = 0;
  EXPECT_EQ(0u, PlatformReadFile(file, bytes, sizeof bytes, &done));
  EXPECT_EQ(5u, done);
  PlatformCloseFile(file);
  fs::remove(root_ / "BOTH.TXT");
  EXPECT_EQ(3, size_of());
  // What a stamp keeps open for the next one is let go on request.
  const auto open_on_it = [&] {
    int count = 0;
    std::error_code ignored;
    const fs::path file = fs::canonical(root_ / "both.txt");
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", ignored))
      if (fs::read_symlink(entry.path(), ignored) == file) ++count;
    return count;
  };
  EXPECT_EQ(1, open_on_it());
  PlatformReleaseStamps();
  EXPECT_EQ(0, open_on_it());
  EXPECT_EQ(3, size_of());
}

// The descriptors of this process open on the file (found by device and inode, so that a
// deleted file counts too), lowest number first.
std::vector<int> DescriptorsOn(const struct stat& file) {
  std::vector<int> found;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
    struct stat st;
    if (stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino)
      found.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A stamped file that is deleted comes free: a later stamp of another file lets go of the
// descriptor kept for it, so the deleted file's space is given back.
TEST_F(FilesTest, AStampedFileThatIsDeletedIsLetGo) {
  Write("big", std::string(1 << 20, 'b'));
  Write("other", "o");
  struct stat big;
  ASSERT_EQ(0, stat((root_ / "big").c_str(), &big));
  ASSERT_TRUE(PlatformStampFile(Path("big")).has_size);
  EXPECT_EQ(1u, DescriptorsOn(big).size());
  fs::remove(root_ / "big");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!DescriptorsOn(big).empty() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(PlatformStampFile(Path("other")).has_size);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(DescriptorsOn(big).empty()) << "the deleted file is still held open";
}

// A program that closes a descriptor it does not own (one kept for stamps) and opens its own
// file at that number, then locks it: the layer never probes that descriptor, never releases
// its lock and never closes it, whether the program's file is another one or the stamped file
// itself, and whether the next use is a stamp of the name, a stamp of the name deleted, or the
// release of every kept descriptor.
TEST_F(FilesTest, ANumberTheProgramReusedIsNeverTouched) {
  enum class Next { kStamp, kStampDeleted, kRelease };
  for (bool same_file : {false, true}) {
    for (Next next : {Next::kStamp, Next::kStampDeleted, Next::kRelease}) {
      const std::string what = std::string(same_file ? "same file, " : "other file, ") +
                               std::to_string(static_cast<int>(next));
      PlatformReleaseStamps();
      Write("f", "stamped");
      Write("mine", "the program's own");
      struct stat f;
      ASSERT_EQ(0, stat((root_ / "f").c_str(), &f));
      ASSERT_TRUE(PlatformStampFile(Path("f")).has_size) << what;
      std::vector<int> kept = DescriptorsOn(f);
      ASSERT_EQ(1u, kept.size()) << what;
      const int number = kept[0];
      ASSERT_EQ(0, close(number));  // not the program's to close, but closed all the same
      int own = open((root_ / (same_file ? "f" : "mine")).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_LE(0, own) << what;
      ASSERT_EQ(number, dup2(own, number)) << what;
      close(own);
      ASSERT_EQ(0, flock(number, LOCK_EX | LOCK_NB)) << what;
      switch (next) {
        case Next::kStamp: {
          PlatformStamp stamp = PlatformStampFile(Path("f"));
          // The program holds the stamped file itself: no sharing is to be had.
          EXPECT_EQ(!same_file, stamp.has_size) << what;
          break;
        }
        case Next::kStampDeleted:
          fs::remove(root_ / "f");
          EXPECT_EQ(kInvalidFileAttributes, PlatformStampFile(Path("f")).attributes) << what;
          break;
        case Next::kRelease:
          PlatformReleaseStamps();
          break;
      }
      EXPECT_NE(-1, fcntl(number, F_GETFD)) << what << ": the program's descriptor was closed";
      // Its lock still stands against another open of its file.
      const std::string through = "/proc/self/fd/" + std::to_string(number);
      int other = open(through.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_LE(0, other) << what;
      EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB)) << what << ": the program's lock was released";
      close(other);
      close(number);
    }
  }
}

// Appends (the core's logs) take what takes lines without blocking: a FIFO with a reader, the
// null device, a terminal, /dev/stdout while it is a pipe; and refuse, at once, a FIFO without
// a reader, a directory and other devices. A FIFO with no room loses the line at once.
TEST_F(FilesTest, AppendsTakeLineSinksAndNeverBlock) {
  Watchdog watchdog("an append to a FIFO or device");
  const std::string line = "a line\r\n";
  const auto drain = [](int fd) {
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    return got;
  };
  ASSERT_TRUE(PlatformMakeFifoForTest(Path("fifo")));
  const std::string fifo = (root_ / "fifo").string();
  EXPECT_FALSE(PlatformAppendToFile(Path("fifo"), line.data(), line.size()));  // no reader
  {
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, reader);
    EXPECT_TRUE(PlatformAppendToFile(Path("fifo"), line.data(), line.size()));
    EXPECT_EQ(line, drain(reader));
    // Filled to the brim by another writer: the line is lost, not waited with.
    int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, filler);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "f", 1) > 0) {
    }
    EXPECT_FALSE(PlatformAppendToFile(Path("fifo"), line.data(), line.size()));
    close(filler);
    close(reader);
  }
  EXPECT_TRUE(PlatformAppendToFile("\\dev\\null", line.data(), line.size()));
  EXPECT_TRUE(PlatformAppendToFile("/dev/null", line.data(), line.size()));
  // A pseudo-terminal: the line comes out at its other end.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
    const std::string terminal = ptsname(master);
    EXPECT_TRUE(PlatformAppendToFile(terminal, line.data(), line.size())) << terminal;
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string got;
    EXPECT_TRUE(Eventually([&] {
      got += drain(master);
      return got.find("a line") != std::string::npos;
    })) << got;
  } else {
    std::printf("no pseudo-terminal here: that case is left out\n");
  }
  if (master >= 0) close(master);
  // /dev/stdout while the standard output is a pipe.
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  fflush(stdout);
  int saved_out = dup(1);
  dup2(ends[1], 1);
  const bool to_stdout = PlatformAppendToFile("/dev/stdout", line.data(), line.size());
  dup2(saved_out, 1);
  close(saved_out);
  close(ends[1]);
  EXPECT_TRUE(to_stdout);
  EXPECT_EQ(line, drain(ends[0]));
  close(ends[0]);
  // Refused at once.
  fs::create_directory(root_ / "dir");
  for (const std::string& name :
       {Path("dir"), std::string("\\dev\\zero"), std::string("\\dev\\urandom")})
    EXPECT_FALSE(PlatformAppendToFile(name, line.data(), line.size())) << name;
}
#endif

TEST_F(FilesTest, OpenFailuresGiveWin32Codes) {
  fs::create_directory(root_ / "dir");
  uint32_t error = 0;
  EXPECT_EQ(kPlatformNoFile, PlatformOpenFile(Path("missing"), PlatformOpenMode::kRead, &error));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND_CODE, error);
  EXPECT_EQ(kPlatformNoFile, PlatformOpenFile(Path("nodir\\x"), PlatformOpenMode::kAppend, &error));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND_CODE, error);
  EXPECT_EQ(kPlatformNoFile, PlatformOpenFile(Path("dir"), PlatformOpenMode::kAppend, &error));
  EXPECT_EQ(ERROR_ACCESS_DENIED_CODE, error);
}

TEST_F(FilesTest, MoveReplacesOnlyWhenAsked) {
  Write("a", "new");
  Write("b", "old");
  EXPECT_EQ(ERROR_ALREADY_EXISTS_CODE, PlatformMoveFile(Path("a"), Path("b"), false));
  EXPECT_EQ("old", Read("b"));
  EXPECT_EQ(0u, PlatformMoveFile(Path("a"), Path("b"), true));
  EXPECT_EQ("new", Read("b"));
  EXPECT_FALSE(fs::exists(root_ / "a"));
  EXPECT_EQ(0u, PlatformMoveFile(Path("b"), Path("c"), false));
  EXPECT_EQ("new", Read("c"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND_CODE, PlatformMoveFile(Path("b"), Path("d"), true));
  // An existing directory as the destination is neither replaced nor entered.
  fs::create_directory(root_ / "dir");
  EXPECT_NE(0u, PlatformMoveFile(Path("c"), Path("dir"), true));
  EXPECT_NE(0u, PlatformMoveFile(Path("c"), Path("dir"), false));
  EXPECT_TRUE(fs::exists(root_ / "c"));
  EXPECT_TRUE(fs::is_empty(root_ / "dir"));
}

TEST_F(FilesTest, AWriteThatStopsShortSaysHowMuchWent) {
  PlatformFile file = PlatformOpenFile(Path("short"), PlatformOpenMode::kCreate, nullptr);
  ASSERT_NE(kPlatformNoFile, file);
  const std::string data(3000, 'x');
  uint32_t written = 7;
  EXPECT_EQ(0u, PlatformWriteFile(file, data.data(), 10, &written));
  EXPECT_EQ(10u, written);
  PlatformLimitFileWrites(990);  // the switch the journal's tests use
  EXPECT_EQ(ERROR_DISK_FULL_CODE, PlatformWriteFile(file, data.data(), 3000, &written));
  EXPECT_EQ(990u, written);
  EXPECT_EQ(ERROR_DISK_FULL_CODE, PlatformWriteFile(file, data.data(), 5, &written));
  EXPECT_EQ(0u, written);
  PlatformLimitFileWrites(-1);
#if !defined(_WIN32)
  // A real limit on the file's size stops the write the same way.
  struct rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 2000;
  setrlimit(RLIMIT_FSIZE, &limit);
  uint32_t code = PlatformWriteFile(file, data.data(), 3000, &written);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(ERROR_DISK_FULL_CODE, code);
  EXPECT_EQ(1000u, written);
#endif
  PlatformCloseFile(file);
#if defined(_WIN32)
  EXPECT_EQ(1000u, Read("short").size());
#else
  EXPECT_EQ(2000u, Read("short").size());
#endif
}

TEST_F(FilesTest, AMoveOntoItselfIsNoMove) {
  fs::create_directory(root_ / "sub");
  Write("same", "kept");
  for (const std::string& destination : {Path("same"), Path("SAME"), Path("sub\\..\\same")}) {
    EXPECT_EQ(0u, PlatformMoveFile(Path("same"), destination, true)) << destination;
    EXPECT_EQ("kept", Read("same")) << destination;
  }
}

TEST_F(FilesTest, AReadOnlyFileIsNeitherDeletedNorReplaced) {
  Write("ro", "kept");
  Write("new", "new");
  fs::permissions(root_ / "ro",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_NE(0u, PlatformFileAttributes(Path("ro")) & kFileAttributeReadOnly);
  EXPECT_EQ(ERROR_ACCESS_DENIED_CODE, PlatformDeleteFile(Path("ro")));
  EXPECT_EQ(ERROR_ACCESS_DENIED_CODE, PlatformMoveFile(Path("new"), Path("ro"), true));
  EXPECT_EQ("kept", Read("ro"));
  EXPECT_EQ("new", Read("new"));
  // The read-only file itself moves, as Win32 moves it.
  EXPECT_EQ(0u, PlatformMoveFile(Path("ro"), Path("moved"), false));
  EXPECT_EQ("kept", Read("moved"));
  fs::permissions(root_ / "moved", fs::perms::owner_write, fs::perm_options::add);
}

// The lines one by one; with `all`, by one PlatformTextReadLines, which must give the same.
std::vector<std::string> Lines(const std::string& path, size_t buffer_size, size_t max,
                               bool all = false) {
  std::vector<char> buffer(buffer_size);
  PlatformTextFile* file =
      PlatformTextOpenRead(path, buffer_size ? buffer.data() : nullptr, buffer_size);
  std::vector<std::string> lines;
  if (file == nullptr) return lines;
  if (all) {
    PlatformTextReadLines(
        file, max,
        [](const char* line, size_t length, void* user) {
          static_cast<std::vector<std::string>*>(user)->emplace_back(line, length);
          return true;
        },
        &lines);
  }
  while (!PlatformTextEof(file)) {
    std::string line(max, '\0');
    line.resize(PlatformTextReadLine(file, line.data(), max));
    lines.push_back(line);
  }
  PlatformTextClose(file);
  return lines;
}

TEST_F(FilesTest, TextLinesEndInCrLfLfOrCrAndLongLinesAreCut) {
  std::string long_line(300, 'x');
  Write("t", "one\r\ntwo\nthree\rfour\r\n\r\n" + long_line + "\r\nlast");
  std::vector<std::string> expected = {"one", "two", "three", "four", "", long_line.substr(0, 255),
                                       "last"};
  // The built-in buffer, one that splits CR LF pairs, and one larger than the file.
  for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{65536}})
    for (bool all : {false, true}) EXPECT_EQ(expected, Lines(Path("t"), size, 255, all)) << size;
  Write("empty", "");
  EXPECT_TRUE(Lines(Path("empty"), 0, 255).empty());
  Write("zero", std::string("a\0b\r\n", 5));
  EXPECT_EQ(std::vector<std::string>{std::string("a\0b", 3)}, Lines(Path("zero"), 0, 255));
}

// Every mix of the three line ends, lone CRs and LFs runs, and lines cut short, with buffers
// that split the text anywhere, against a plain split of the whole text.
TEST_F(FilesTest, TextLinesMatchAPlainSplitWhateverTheBuffer) {
  const char* pieces[] = {"ab", "\r\n", "\n", "\r", "\n\n", "\r\r", "\r\n\r", "wxyz01234"};
  uint32_t seed = 12345;
  for (int round = 0; round < 40; ++round) {
    std::string text;
    for (int i = 0; i < 30; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % 8];
    }
    std::vector<std::string> expected;
    std::string line;
    bool pending = false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' || text[i] == '\n') {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        expected.push_back(line.substr(0, 6));
        line.clear();
        pending = false;
      } else {
        line += text[i];
        pending = true;
      }
    }
    if (pending) expected.push_back(line.substr(0, 6));
    Write("mix", text);
    for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{65536}})
      for (bool all : {false, true})
        EXPECT_EQ(expected, Lines(Path("mix"), size, 6, all)) << round << " " << size << all;
  }
}

TEST_F(FilesTest, TextFilesSetTheThreadsErrorState) {
  PlatformStdIOResult();
  EXPECT_EQ(nullptr, PlatformTextOpenRead(Path("missing"), nullptr, 0));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND_CODE, PlatformStdIOResult());
  EXPECT_EQ(0u, PlatformStdIOResult());  // reading clears it
  PlatformTextWrite(nullptr, "x", 1);
  EXPECT_EQ(103u, PlatformStdIOResult());
  PlatformSetIOResult(77);
  EXPECT_EQ(77u, PlatformStdIOResult());

  PlatformTextFile* file = PlatformTextOpenWrite(Path("w"), false);
  ASSERT_NE(nullptr, file);
  std::string big(1000, 'y');
  PlatformTextWrite(file, "start\r\n", 7);
  PlatformTextWrite(file, big.data(), big.size());
  PlatformTextClose(file);
  EXPECT_EQ(0u, PlatformStdIOResult());
  file = PlatformTextOpenWrite(Path("w"), true);
  PlatformTextWrite(file, "end", 3);
  PlatformTextClose(file);
  EXPECT_EQ("start\r\n" + big + "end", Read("w"));
  file = PlatformTextOpenWrite(Path("w"), false);  // created afresh
  PlatformTextClose(file);
  EXPECT_EQ("", Read("w"));
}

TEST(PlatformEnvironment, VariablesAreReadAsGetEnvironmentVariableAReadsThem) {
#if defined(_WIN32)
  _putenv_s("KORVO_FILES_VAR", "value");
#else
  setenv("KORVO_FILES_VAR", "value", 1);
#endif
  char buffer[16];
  EXPECT_EQ(5u, PlatformGetEnvironmentVariable("KORVO_FILES_VAR", buffer, sizeof buffer));
  EXPECT_STREQ("value", buffer);
  EXPECT_EQ(6u, PlatformGetEnvironmentVariable("KORVO_FILES_VAR", buffer, 5));
  EXPECT_EQ(0u, PlatformGetEnvironmentVariable("KORVO_NO_SUCH_VAR", buffer, sizeof buffer));
  EXPECT_EQ(0u, PlatformGetEnvironmentVariable("", buffer, sizeof buffer));
  EXPECT_EQ(0u, PlatformGetEnvironmentVariable(nullptr, buffer, sizeof buffer));
  EXPECT_FALSE(PlatformInsideDynamicLibrary());
}

}  // namespace
}  // namespace korvo
