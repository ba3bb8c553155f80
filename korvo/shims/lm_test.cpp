#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korvo/core/failing_new.h"
#include "korvo/core/test_sink.h"
#include "korvo/platform/library.h"
#include "korvo/shims/_LM.h"

namespace korvo {
namespace {

using testing::FailNthNew;

// What lm_some exports of the table, with the number each of its functions returns.
struct Export {
  int32_t slot;
  int number;
};
const Export kSomeExports[] = {{kLmNetUserAdd, 1}, {kLmNetApiBufferFree, 2}, {kLmNetDfsRename, 3}};

bool Exported(int32_t slot) {
  for (const Export& e : kSomeExports)
    if (e.slot == slot) return true;
  return false;
}

// Every name that lm_some lacks, each with CR LF, in table order.
std::string SomeMissing() {
  std::string missing;
  for (int32_t i = 0; i < kLmEntryCount; ++i)
    if (!Exported(i)) missing += std::string(LmNames[i]) + "\r\n";
  return missing;
}

int32_t SetSlots() {
  int32_t set = 0;
  for (PlatformProc entry : LmEntries) set += entry != nullptr;
  return set;
}

void ExpectEmptyTable() {
  EXPECT_EQ(LmLibrary, nullptr);
  EXPECT_EQ(SetSlots(), 0);
  EXPECT_EQ(LmMissing, "");
}

class LmTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LmUnload();
    if (library_ != nullptr) PlatformFreeLibrary(library_);
  }
  PlatformLibrary library_ = nullptr;
};

TEST_F(LmTest, NamesStandInTableOrderOnce) {
  EXPECT_STREQ(LmNames[0], "NetUserAdd");
  EXPECT_STREQ(LmNames[kLmNetGroupAdd], "NetGroupAdd");
  EXPECT_EQ(kLmNetGroupAdd, 11);
  EXPECT_STREQ(LmNames[kLmI_BrowserServerEnum], "I_BrowserServerEnum");
  EXPECT_STREQ(LmNames[kLmEntryCount - 1], "NetDfsRename");
  EXPECT_EQ(kLmNetDfsRename, kLmEntryCount - 1);
  std::set<std::string> unique(LmNames, LmNames + kLmEntryCount);
  EXPECT_EQ(unique.size(), static_cast<size_t>(kLmEntryCount));
}

TEST_F(LmTest, ResolveSetsTheExportedSlotsAndListsTheRest) {
  library_ = PlatformLoadLibrary(KORVO_LM_SOME);
  ASSERT_NE(library_, nullptr);
  // Twice: the list is emptied first, never doubled.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(LmResolve(library_), 3);
    for (const Export& e : kSomeExports) {
      ASSERT_NE(LmEntries[e.slot], nullptr) << LmNames[e.slot];
      EXPECT_EQ(reinterpret_cast<int (*)()>(LmEntries[e.slot])(), e.number);
    }
    EXPECT_EQ(SetSlots(), 3);
    EXPECT_EQ(LmMissing, SomeMissing());
  }
  // A null library empties everything and finds nothing.
  EXPECT_EQ(LmResolve(nullptr), 0);
  ExpectEmptyTable();
}

TEST_F(LmTest, ResolveOfALibraryWithNoneOfTheNamesListsThemAll) {
  library_ = PlatformLoadLibrary(KORVO_LM_NONE);
  ASSERT_NE(library_, nullptr);
  EXPECT_EQ(LmResolve(library_), 0);
  EXPECT_EQ(SetSlots(), 0);
  std::string all;
  for (const char* name : LmNames) all += std::string(name) + "\r\n";
  EXPECT_EQ(LmMissing, all);
}

// Every allocation of a resolve in turn fails: the result is 0 and the table empty, never a
// table that disagrees with the result.
TEST_F(LmTest, ResolveThatRunsOutOfMemoryGivesZeroAndAnEmptyTable) {
  library_ = PlatformLoadLibrary(KORVO_LM_SOME);
  ASSERT_NE(library_, nullptr);
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    LmUnload();  // no storage left in the list, so that its growth must allocate
    FailNthNew(n);
    const int32_t found = LmResolve(library_);
    const bool through = testing::FailNewPending();
    FailNthNew(0);
    if (through) {
      EXPECT_EQ(found, 3);
      break;
    }
    ++failures;
    EXPECT_EQ(found, 0);
    ExpectEmptyTable();
  }
  EXPECT_GT(failures, 0);
  EXPECT_EQ(LmResolve(library_), 3);  // and nothing stays broken
  EXPECT_EQ(LmMissing, SomeMissing());
}

// Every operator new of a load in turn fails, the path's as well as the table's: nothing
// escapes, and the library is either loaded with its table or not loaded at all.
TEST_F(LmTest, LoadsThatRunOutOfMemoryRaiseNothing) {
  testing::SinkCapture quiet;  // the refused allocations are reported
  const std::string path = KORVO_LM_SOME;
  for (const bool system : {false, true}) {
    int failures = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (system ? "LmLoad " : "LmLoadLibrary ") << n);
      LmUnload();
      FailNthNew(n);
      EXPECT_NO_THROW(system ? LmLoad() : LmLoadLibrary(path));
      const bool through = testing::FailNewPending();
      FailNthNew(0);
      if (LmLibrary == nullptr) {
        ExpectEmptyTable();
      } else if (!system) {
        EXPECT_EQ(SetSlots(), 3);
        EXPECT_EQ(LmMissing, SomeMissing());
      }
      if (through) break;
      ++failures;
      if (::testing::Test::HasFailure()) break;
    }
    if (!system) {
      EXPECT_GT(failures, 0);
    }
  }
  LmLoadLibrary(path);  // and nothing stays broken
  EXPECT_EQ(SetSlots(), 3);
}

TEST_F(LmTest, LoadKeepsALibraryOnlyWhenItExportsSomeName) {
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {KORVO_LM_SOME, true},
      {KORVO_LM_NONE, false},
      {"no-such-library.dll", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LmLoadLibrary(c.name);
    if (c.kept) {
      EXPECT_NE(LmLibrary, nullptr);
      EXPECT_EQ(SetSlots(), 3);
      EXPECT_EQ(LmMissing, SomeMissing());
    } else {
      ExpectEmptyTable();
    }
    LmUnload();
    ExpectEmptyTable();
  }
}

TEST_F(LmTest, LoadAgainReplacesTheLibraryAndUnloadEmptiesTheTable) {
  LmLoadLibrary(KORVO_LM_SOME);
  ASSERT_NE(LmLibrary, nullptr);
  LmLoadLibrary(KORVO_LM_NONE);  // the first is given back, the second exports nothing
  ExpectEmptyTable();
  LmLoadLibrary(KORVO_LM_SOME);
  EXPECT_EQ(SetSlots(), 3);
  LmUnload();
  ExpectEmptyTable();
  LmUnload();  // nothing loaded: still nothing
  ExpectEmptyTable();
}

TEST_F(LmTest, LibraryLookupFindsOnlyTheLibrarysOwnExports) {
  library_ = PlatformLoadLibrary(KORVO_LM_SOME);
  ASSERT_NE(library_, nullptr);
  PlatformProc own = PlatformLibraryProc(library_, "NotInTheTable");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(own)(), 4);
  // The C runtime that the library itself uses exports these; the library does not.
  EXPECT_EQ(PlatformLibraryProc(library_, "malloc"), nullptr);
  EXPECT_EQ(PlatformLibraryProc(library_, "free"), nullptr);
  EXPECT_EQ(PlatformLibraryProc(library_, "NoSuchName"), nullptr);
  EXPECT_EQ(PlatformLibraryProc(library_, nullptr), nullptr);
  EXPECT_EQ(PlatformLibraryProc(nullptr, "NetUserAdd"), nullptr);
  EXPECT_FALSE(PlatformFreeLibrary(nullptr));
  EXPECT_EQ(PlatformLoadLibrary(""), nullptr);
}

TEST_F(LmTest, LibraryPathInTheLibrarysFormLoads) {
  // '\' separators, as the library's own paths have them on every backend.
  std::string path = KORVO_LM_SOME;
  for (char& c : path)
    if (c == '/') c = '\\';
  library_ = PlatformLoadLibrary(path);
  ASSERT_NE(library_, nullptr);
  EXPECT_NE(PlatformLibraryProc(library_, "NetUserAdd"), nullptr);
}

std::string FileNameOf(const std::string& path) {
  return path.substr(path.find_last_of("\\/") + 1);
}

// A system library comes from the system's directories only: never from beside the program,
// where a file of the same name may have been put by someone else.
TEST_F(LmTest, SystemLibraryComesOnlyFromTheSystem) {
#if defined(_WIN32)
  const char* system = "kernel32.dll";
  // The test library lies beside this program, where a plain load by bare name finds it.
  library_ = PlatformLoadLibrary(FileNameOf(KORVO_LM_SOME));
  EXPECT_NE(library_, nullptr);
#else
  const char* system = "libc.so.6";
#endif
  PlatformLibrary found = PlatformLoadSystemLibrary(system);
  EXPECT_NE(found, nullptr) << system;
  EXPECT_TRUE(PlatformFreeLibrary(found));
  for (const std::string& name : {FileNameOf(KORVO_LM_SOME), std::string(KORVO_LM_SOME),
                                  std::string("no-such-library.dll"), std::string()}) {
    EXPECT_EQ(PlatformLoadSystemLibrary(name), nullptr) << name;
  }
}

#if defined(_WIN32)

// The system's own library: it exports part of the list (Wine's fewer than Windows'), and the
// table says exactly which part.
TEST_F(LmTest, StartLoadsTheSystemLibraryAndStopEmptiesTheTable) {
  LmStart();
  ASSERT_NE(LmLibrary, nullptr);
  const PlatformLibrary loaded = LmLibrary;
  std::vector<std::string> missing;
  for (size_t at = 0; at < LmMissing.size();) {
    size_t end = LmMissing.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every name ends with CR LF";
    missing.push_back(LmMissing.substr(at, end - at));
    at = end + 2;
  }
  // The missing names are the null slots, in table order, each once.
  size_t next = 0;
  for (int32_t i = 0; i < kLmEntryCount; ++i) {
    const bool listed = next < missing.size() && missing[next] == LmNames[i];
    EXPECT_EQ(LmEntries[i] == nullptr, listed) << LmNames[i];
    EXPECT_EQ(PlatformLibraryProc(LmLibrary, LmNames[i]), LmEntries[i]) << LmNames[i];
    if (listed) ++next;
  }
  EXPECT_EQ(next, missing.size()) << "a listed name out of table order or twice";
  EXPECT_EQ(SetSlots() + static_cast<int32_t>(missing.size()), kLmEntryCount);

  // The slots are the functions: a buffer from the system's allocator and back.
  using AllocateProc = uint32_t(__stdcall*)(uint32_t, void**);
  using FreeProc = uint32_t(__stdcall*)(void*);
  ASSERT_NE(LmEntries[kLmNetApiBufferAllocate], nullptr);
  ASSERT_NE(LmEntries[kLmNetApiBufferFree], nullptr);
  void* buffer = nullptr;
  EXPECT_EQ(reinterpret_cast<AllocateProc>(LmEntries[kLmNetApiBufferAllocate])(64, &buffer), 0u);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<FreeProc>(LmEntries[kLmNetApiBufferFree])(buffer), 0u);

  LmStart();  // a repeated start does nothing
  EXPECT_EQ(LmLibrary, loaded);
  LmStop();  // ... and its stop neither
  EXPECT_EQ(LmLibrary, loaded);
  LmStop();
  ExpectEmptyTable();
}

#else

// No POSIX system has the library: the table stays empty and nothing is reported.
TEST_F(LmTest, StartFindsNoSystemLibraryAndLeavesTheTableEmpty) {
  testing::SinkCapture sink;
  LmStart();
  ExpectEmptyTable();
  LmStop();
  ExpectEmptyTable();
  EXPECT_EQ(sink.all(), "");
}

#endif

TEST_F(LmTest, StopWithoutStartDoesNothing) {
  LmLoadLibrary(KORVO_LM_SOME);
  LmStop();  // not started: the table is not the module's to empty
  EXPECT_NE(LmLibrary, nullptr);
}

}  // namespace
}  // namespace korvo
