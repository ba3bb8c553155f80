// Names that are no regular file (FIFOs and devices) given to the file routines, the
// configuration reader and the journal: each is refused at once with its neutral result, never
// waited on and never read without end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korvo/core/test_sink.h"
#include "korvo/env/_fio.h"
#include "korvo/env/fio_fixture.h"
#include "korvo/platform/files.h"
#include "korvo/platform/platform_test_util.h"

namespace korvo {
namespace {

using testing::Name;

class SpecialFilesTest : public testing::FioTest {
 protected:
  void SetUp() override {
    FioTest::SetUp();
#if defined(_WIN32)
    names_ = {"NUL"};
    include_ = "NUL";
    // Without a console Wine neither opens CON nor gives it attributes: refused either way.
    loose_ = {"CON"};
#else
    ASSERT_TRUE(PlatformMakeFifoForTest(dir_.Path("F.CFG")));
    names_ = {dir_.Path("F.CFG"), "\\dev\\zero", "\\dev\\urandom", "\\dev\\null"};
    include_ = "F";
#endif
  }

  std::vector<std::string> names_;
  std::vector<std::string> loose_;  // names refused, but not always as the others are
  std::string include_;             // an include of one of them, beside the including file
  // Covers the tear-down too, where a journal writer stuck in an open would be waited for.
  Watchdog watchdog_{"a routine given a FIFO or device"};
};

void CountLines(const BoundedString&, const BoundedString&, int32_t, void* user, bool*) {
  ++*static_cast<int*>(user);
}

TEST_F(SpecialFilesTest, FileRoutinesGiveTheirNeutralResults) {
  for (const std::string& name : names_) {
    EXPECT_EQ(-1, FileSizeOf(Name(name))) << name;
    TFileStamp stamp = FileStamp(name);
    EXPECT_EQ(-1, stamp.Size) << name;
    EXPECT_EQ(-1, stamp.WriteTimeLow) << name;
    int lines = 0;
    EXPECT_EQ(5, ReadTextFileLines(Name(name), CountLines, &lines, 65536)) << name;
    EXPECT_EQ(0, lines) << name;
  }
  for (const std::string& name : loose_) {
    EXPECT_EQ(-1, FileSizeOf(Name(name))) << name;
    EXPECT_EQ(-1, FileStamp(name).Size) << name;
    int lines = 0;
    EXPECT_NE(0, ReadTextFileLines(Name(name), CountLines, &lines, 65536)) << name;
    EXPECT_EQ(0, lines) << name;
  }
}

TEST_F(SpecialFilesTest, TheConfigurationReaderFailsTheReadWithItsReport) {
  for (const std::string& name : names_) {
    testing::SinkCapture sink;
    TSectionList* list = NewSectionList(Name(name), HashById(0));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, Count(list->Sections)) << name;
    // A name with attributes fails its read with the report; Wine gives "\\.\NUL", the name's
    // full form, none, and the reader then takes it for a missing file.
    if (list->Attributes != -1) {
      EXPECT_NE(std::string::npos, sink.all().find("Fail read : " + list->FileName.Str()))
          << name << " as " << list->FileName.Str() << ": " << sink.all();
    }
    SafeFree(&list);
  }
  for (const std::string& name : loose_) {
    testing::SinkCapture quiet;
    TSectionList* list = NewSectionList(Name(name), HashById(0));
    EXPECT_EQ(0, Count(list->Sections)) << name;
    SafeFree(&list);
  }
  // An include of one: the including file's values still read, and the reader is free for the
  // next caller.
  testing::SinkCapture sink;
  dir_.Write("MAIN.CFG", "[S]\r\nx 7\r\n[CONFIGFILELIST]\r\nCONFIGFILE " + include_ + "\r\n");
  int32_t value = 0;
  EXPECT_TRUE(ConfigRead(Name(dir_.Path("MAIN.CFG")), "[S]", "x%i", 29, kFormKeys, &value));
  EXPECT_EQ(7, value);
  value = 0;
  EXPECT_TRUE(ConfigRead(Name(dir_.Path("MAIN.CFG")), "[S]", "x%i", 29, kFormKeys, &value));
  EXPECT_EQ(7, value);
  EXPECT_FALSE(ConfigRead(Name(names_[0]), "[S]", "x%i", 29, kFormKeys, &value));
}

// How often the text holds the part.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A list naming files that stay unreadable (a directory; a FIFO where there are FIFOs): each is
// tried again on every read but reported once, and again once its state has changed.
TEST_F(SpecialFilesTest, AFileThatStaysUnreadableIsReportedOnce) {
  std::vector<std::string> bad = {"D"};
  dir_.MakeDir("D.CFG");
#if !defined(_WIN32)
  bad.push_back("F");
#endif
  std::string line = "CONFIGFILE";
  for (const std::string& name : bad) line += " " + name;
  dir_.Write("MAIN.CFG", "[S]\r\nx 7\r\n[CONFIGFILELIST]\r\n" + line + "\r\n");
  const Name main = dir_.Path("MAIN.CFG");
  testing::SinkCapture sink;
  auto reported = [&](const std::string& name) {
    return Occurrences(sink.all(),
                       "Fail read : " + PathFullUpper(Name(dir_.Path(name + ".CFG"))).Str());
  };
  int32_t value = 0;
  // What one report holds of the name: its hint and its message.
  std::vector<int> once;
  for (int read = 0; read < 3; ++read) {
    EXPECT_TRUE(ConfigRead(main, "[S]", "x%i", 29, kFormKeys, &value));
    EXPECT_EQ(7, value);
    if (read == 0)
      for (const std::string& name : bad) once.push_back(reported(name));
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_GT(once[i], 0) << bad[i];
    EXPECT_EQ(once[i], reported(bad[i])) << bad[i] << ": " << sink.all();
  }
  // Each made a readable file, read, and made unreadable again: a new failure, told again.
  for (const std::string& name : bad) {
    std::filesystem::remove(dir_.Native(name + ".CFG"));
    dir_.Write(name + ".CFG", "[S]\r\ny 1\r\n");
  }
  int32_t values[2] = {};
  EXPECT_TRUE(ConfigRead(main, "[S]", "x%i;y%i", 29, kFormKeys, values));
  EXPECT_EQ(1, values[1]);
  for (const std::string& name : bad) {
    std::filesystem::remove(dir_.Native(name + ".CFG"));
    dir_.MakeDir(name + ".CFG");
  }
  for (int read = 0; read < 3; ++read)
    EXPECT_TRUE(ConfigRead(main, "[S]", "x%i", 29, kFormKeys, &value));
  for (size_t i = 0; i < bad.size(); ++i)
    EXPECT_EQ(2 * once[i], reported(bad[i])) << bad[i] << ": " << sink.all();
#if !defined(_WIN32)
  // A change of state without a readable file between: the directory becomes a FIFO.
  std::filesystem::remove(dir_.Native("D.CFG"));
  ASSERT_TRUE(PlatformMakeFifoForTest(dir_.Path("D.CFG")));
  for (int read = 0; read < 3; ++read)
    EXPECT_TRUE(ConfigRead(main, "[S]", "x%i", 29, kFormKeys, &value));
  EXPECT_EQ(3 * once[0], reported("D")) << sink.all();
#endif
}

TEST_F(SpecialFilesTest, TheJournalCountsEveryLineLost) {
  for (const std::string& name : names_) {
    DebugOutOpen(20, Name(name), 65536, false, false, 0);
    ASSERT_NE(nullptr, DebugOutPollings[20]);
    SetEnabled(DebugOutPollings[20], false);
    DebugOutLine(20, "abc");
    DebugOutLine(20, "12345");
    SetEnabled(DebugOutPollings[20], true);
    Wake(DebugOutPollings[20]);
    EXPECT_TRUE(Eventually([] { return GetLost(DebugOutFifos[20]) == 4 + 6; }))
        << name << " lost " << GetLost(DebugOutFifos[20]);
    EXPECT_EQ(0, GetCount(DebugOutFifos[20]));
  }
  DebugOutOpen(20, "", 65536, false, false, 0);
}

}  // namespace
}  // namespace korvo
