// Configuration files read into sections, on real files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvo/core/failing_new.h"
#include "korvo/core/test_sink.h"
#include "korvo/env/_fio.h"
#include "korvo/env/test_files.h"
#include "korvo/platform/files.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

using testing::Name;
using testing::TempFiles;

// Every section of the list with its lines.
std::map<std::string, std::vector<std::string>> Contents(TSectionList* list) {
  std::map<std::string, std::vector<std::string>> contents;
  for (int32_t i = 0; i < Count(list->Sections); ++i) {
    TSection* section = static_cast<TSection*>(ObjectAt(list->Sections, static_cast<uint32_t>(i)));
    std::vector<std::string>& lines = contents[section->Name.Str()];
    for (int32_t j = 0; j < GetCount(section->Text); ++j) {
      BoundedString line;
      GetLine(section->Text, static_cast<uint32_t>(j), &line);
      lines.push_back(line.Str());
    }
  }
  return contents;
}

using Sections = std::map<std::string, std::vector<std::string>>;

TEST(SectionList, HeaderLinesTable) {
  TempFiles dir;
  std::string long_line(300, 'q');
  struct Case {
    std::string file;
    Sections sections;
  } cases[] = {
      {"a\r\nb\r\n", {{"[]", {"a", "b"}}}},
      {"", {{"[]", {}}}},
      {"top\r\n[A]\r\nx\r\n[a]\r\ny\r\n[A]\r\nz", {{"[]", {"top"}}, {"[A]", {"x", "y", "z"}}}},
      {"[A] ; comment\r\nx\r\n", {{"[]", {}}, {"[A]", {"x"}}}},
      {"[A] x\r\n[A;B]\r\nx [A]\r\n[[A]]\r\n[A]]\r\n[A][B]\r\n;[A]\r\n",
       {{"[]", {"[A] x", "[A;B]", "x [A]", "[[A]]", "[A]]", "[A][B]", ";[A]"}}}},
      {" \t[ Net Setup ]\t;c\r\nk=v\r\n", {{"[]", {}}, {"[ NET SETUP ]", {"k=v"}}}},
      {"[]\r\nx\r\n[ ]\r\ny\r\n", {{"[]", {"x"}}, {"[ ]", {"y"}}}},
      {"[\xE0\xE1]\r\n\r\n;comment\r\n", {{"[]", {}}, {"[\xC0\xC1]", {"", ";comment"}}}},
      {"[A]\r\n" + long_line + "\r\n", {{"[]", {}}, {"[A]", {long_line.substr(0, 255)}}}},
      // Section keys end at a NUL byte, as every hash-list key does: the second header
      // continues the first one's section.
      {std::string("[x\0a]\r\n1\r\n[x\0b]\r\n2\r\n", 20),
       {{"[]", {}}, {std::string("[X\0A]", 5), {"1", "2"}}}},
  };
  for (const Case& c : cases) {
    dir.Write("c.cfg", c.file);
    TSectionList* list = NewSectionList(dir.Path("c.cfg"), HashById(0));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(c.sections, Contents(list)) << c.file;
    SafeFree(&list);
  }
}

TEST(SectionList, FindAndAddSections) {
  TempFiles dir;
  dir.Write("c.cfg", "[ Net ]\r\nx\r\n[System]\r\ny\r\n");
  TSectionList* list = NewSectionList(dir.Path("c.cfg"), HashById(0));
  EXPECT_EQ(PathFullUpper(dir.Path("c.cfg")), list->FileName);
  EXPECT_EQ(nullptr, FindSection(list, "[Net]"));
  ASSERT_NE(nullptr, FindSection(list, " [ net ] "));
  EXPECT_EQ("[ NET ]", FindSection(list, "[ Net ]")->Name.Str());
  EXPECT_NE(nullptr, FindSection(list, "[system]"));
  EXPECT_EQ(nullptr, FindSection(list, "  "));
  EXPECT_EQ(nullptr, FindSection(list, "[Other]"));  // finding never makes one
  EXPECT_EQ(3, Count(list->Sections));
  TSection* added = AddSection(list, " [other] ");
  ASSERT_NE(nullptr, added);
  EXPECT_EQ("[OTHER]", added->Name.Str());
  EXPECT_EQ(added, AddSection(list, "[OTHER]"));
  EXPECT_EQ(nullptr, AddSection(list, ""));
  EXPECT_EQ(4, Count(list->Sections));
  EXPECT_EQ(nullptr, FindSection(nullptr, "[A]"));
  EXPECT_EQ(nullptr, AddSection(nullptr, "[A]"));
  SafeFree(&list);
}

TEST(SectionText, FormsTable) {
  TSection* section = NewObject<TSection>(BoundedString("[A]"), HashById(0));
  for (const char* line : {"  Key = 5 ; note  ", "", " ; comment", "\xE0x Y"})
    AddLine(section->Text, line);
  struct Case {
    uint16_t form;
    std::string text;
  } cases[] = {
      {0, "  Key = 5 ; note  \r\n\r\n ; comment\r\n\xE0x Y\r\n"},
      {3, "  Key = 5 ; note  \r\n\r\n ; comment\r\n\xE0x Y\r\n"},
      {16, "  Key = 5 \r\n\r\n \r\n\xE0x Y\r\n"},
      {4, "Key = 5 ; note  \r\n\r\n; comment\r\n\xE0x Y\r\n"},
      {8, "  Key = 5 ; note\r\n\r\n ; comment\r\n\xE0x Y\r\n"},
      {12, "Key = 5 ; note\r\n\r\n; comment\r\n\xE0x Y\r\n"},
      {1, "  KEY = 5 ; NOTE  \r\n\r\n ; COMMENT\r\n\xC0X Y\r\n"},
      {2, "  key = 5 ; note  \r\n\r\n ; comment\r\n\xE0x y\r\n"},
      {29, "KEY = 5\r\n\r\n\r\n\xC0X Y\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, SectionText(section, c.form)) << c.form;
  // Each form is built once and kept: a later change of the lines does not reach it.
  EXPECT_EQ(9, Count(section->Forms));
  AddLine(section->Text, "more");
  EXPECT_EQ(cases[8].text, SectionText(section, 29));
  EXPECT_EQ(cases[8].text, TextOf(section->Forms, "29"));
  EXPECT_EQ("", SectionText(nullptr, 29));
  EXPECT_GT(MemorySize(section), MemorySize(section->Text));
  SafeFree(&section);
}

// Each operator new of building a form in turn fails: nothing escapes, the text is empty or
// right, and the form comes out right once memory is back.
TEST(SectionText, ARefusedAllocationRaisesNothing) {
  testing::SinkCapture sink;  // the failures are reported
  TSection* section = NewObject<TSection>(BoundedString("[A]"), HashById(0));
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    AddLine(section->Text, BoundedString("key" + std::to_string(i) + " = value"));
    expected += "KEY" + std::to_string(i) + " = VALUE\r\n";
  }
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    Clear(section->Forms);
    std::string text = "unset";
    testing::FailNthNew(n);
    EXPECT_NO_THROW(text = SectionText(section, 29));
    const bool through = testing::FailNewPending();
    testing::FailNthNew(0);
    if (!text.empty()) {
      EXPECT_EQ(expected, text);
    }
    EXPECT_EQ(expected, SectionText(section, 29));
    if (through) break;
    ++failures;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(failures, 0);
  SafeFree(&section);
}

// Every byte but the line ends and ';', in runs of every length and alignment, upper- and
// lower-cased as the case tables map each byte.
TEST(SectionText, CaseFormsMapEveryByteAsTheTables) {
  TSection* section = NewObject<TSection>(BoundedString("[A]"), HashById(0));
  std::string all;
  for (int c = 1; c < 256; ++c)
    if (c != '\r' && c != '\n' && c != ';') all += static_cast<char>(c);
  std::string upper, lower;
  for (size_t start = 0; start < all.size(); start += 37) {
    for (size_t length : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}, size_t{200}}) {
      // Built in place: GCC 12 warns of overlapping copies in "x" + text + "x" at -O3.
      std::string line = "x";
      line += all.substr(start, length);
      line += 'x';
      line = line.substr(0, 255);
      AddLine(section->Text, BoundedString(line));
      for (char c : line) {
        upper += UpperChar(c);
        lower += LowerChar(c);
      }
      upper += "\r\n";
      lower += "\r\n";
    }
  }
  EXPECT_EQ(upper, SectionText(section, kFormUpper));
  EXPECT_EQ(lower, SectionText(section, kFormLower));
  SafeFree(&section);
}

TEST(SectionText, ThePartsThreeLines) {
  TempFiles dir;
  dir.Write("c.cfg", "[A]\r\nKey = 5 ; note\r\n\r\n ; comment\r\n");
  TSectionList* list = NewSectionList(dir.Path("c.cfg"), HashById(0));
  EXPECT_EQ("KEY = 5\r\n\r\n\r\n", SectionText(FindSection(list, "[A]"), 29));
  SafeFree(&list);
}

TEST(SectionList, MissingUnreadableAndBinaryFiles) {
  TempFiles dir;
  testing::SinkCapture sink;
  // A missing file: no sections, no report.
  TSectionList* missing = NewSectionList(dir.Path("missing.cfg"), HashById(0));
  ASSERT_NE(nullptr, missing);
  EXPECT_EQ(0, Count(missing->Sections));
  EXPECT_EQ(-1, missing->Attributes);
  EXPECT_FALSE(ReadSections(missing));
  EXPECT_TRUE(sink.texts().empty());

  // A file that vanishes after it was read: the next read leaves no sections and says nothing.
  dir.Write("gone.cfg", "[A]\r\nx\r\n");
  TSectionList* gone = NewSectionList(dir.Path("gone.cfg"), HashById(0));
  EXPECT_EQ(2, Count(gone->Sections));
  std::filesystem::remove(dir.Native("gone.cfg"));
  EXPECT_TRUE(FileChanged(gone));
  EXPECT_FALSE(ReadSections(gone));
  EXPECT_EQ(0, Count(gone->Sections));
  EXPECT_TRUE(sink.texts().empty());

  // A file that exists but cannot be read: one report, no sections.
  dir.Write("held.cfg", "[A]\r\nx\r\n");
  PlatformFile held =
      PlatformOpenFile(dir.Path("held.cfg"), PlatformOpenMode::kReadExclusive, nullptr);
  ASSERT_NE(kPlatformNoFile, held);
  TSectionList* locked = NewSectionList(dir.Path("held.cfg"), HashById(0));
  PlatformCloseFile(held);
  EXPECT_EQ(0, Count(locked->Sections));
  ASSERT_EQ(1u, sink.texts().size());
  std::string report = sink.all();
  EXPECT_NE(std::string::npos, report.find("Fail read : " + locked->FileName.Str())) << report;
  EXPECT_NE(std::string::npos, report.find("ReadSections")) << report;
  EXPECT_NE(std::string::npos, report.find("ESectionList")) << report;
  // Once the file is free again it reads.
  EXPECT_TRUE(ReadSections(locked));
  EXPECT_EQ(2, Count(locked->Sections));

  // 1 MB of NUL bytes and binary noise without a line end: one line, cut at 255.
  std::string binary(1 << 20, '\0');
  for (size_t i = 0; i < binary.size(); i += 7) binary[i] = static_cast<char>(i * 31 % 251 + 1);
  for (char& c : binary)
    if (c == '\r' || c == '\n') c = 'x';
  dir.Write("bin.cfg", binary);
  TSectionList* bin = NewSectionList(dir.Path("bin.cfg"), HashById(0));
  Sections contents = Contents(bin);
  ASSERT_EQ(1u, contents.size());
  ASSERT_EQ(1u, contents["[]"].size());
  EXPECT_EQ(binary.substr(0, 255), contents["[]"][0]);

  for (TSectionList** list : {&missing, &gone, &locked, &bin}) SafeFree(list);
}

// One allocation refused while a long section is read, at its start, amid its lines and at the
// growth of its slots: the read fails whole (reported, no section kept, the stamp unknown), or
// it kept every line, and the next change check asks for a failed one again, whatever
// ConfigCacheTime says.
TEST(SectionList, ARefusedAllocationFailsTheWholeRead) {
  TempFiles dir;
  testing::SinkCapture sink;
  std::string lines = "[A]\r\n";
  for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  dir.Write("long.cfg", lines);
  ConfigCacheTime = 600000;
  int32_t failed = 0;
  const auto expect_whole = [](TSectionList* list) {
    TSection* section = FindSection(list, "[A]");
    ASSERT_NE(nullptr, section);
    ASSERT_EQ(3000, GetCount(section->Text));
    for (const int32_t i : {0, 1, 1023, 1024, 2999}) {
      BoundedString line;
      GetLine(section->Text, static_cast<uint32_t>(i), &line);
      EXPECT_EQ("line " + std::to_string(i), line.Str());
    }
  };
  for (const int32_t n : {0,    1,    2,    3,    4,    5,    6,    7,    8,    100,  1023,
                          1024, 1025, 1026, 1027, 2999, 3000, 3001, 3002, 3003, 3004, 3005}) {
    SCOPED_TRACE(n);
    TSectionList* list = NewObject<TSectionList>(dir.Path("long.cfg"), HashById(0));
    ASSERT_NE(nullptr, list);
    PlatformFailOneAllocationAfter(n);
    const bool ok = ReadSections(list);
    PlatformFailAllocationsAfter(-1);
    if (ok) {
      expect_whole(list);
      EXPECT_FALSE(FileChanged(list));
    } else {
      ++failed;
      EXPECT_EQ(0, Count(list->Sections));
      EXPECT_TRUE(list->ReadFailed);
      EXPECT_EQ(-1, list->Attributes);
      EXPECT_EQ(-1, list->Size);
      EXPECT_NE(std::string::npos, sink.all().find("Fail read : " + list->FileName.Str()));
      EXPECT_TRUE(FileChanged(list));
      EXPECT_TRUE(ReadSections(list));
      EXPECT_FALSE(list->ReadFailed);
      expect_whole(list);
    }
    SafeFree(&list);
  }
  EXPECT_GE(failed, 18);
  ConfigCacheTime = 0;
}

TEST(SectionList, ChangesOnDiskAreSeen) {
  TempFiles dir;
  dir.Write("c.cfg", "[A]\r\nx = 1\r\n");
  TSectionList* list = NewSectionList(dir.Path("c.cfg"), HashById(0));
  EXPECT_FALSE(FileChanged(list));
  dir.Write("c.cfg", "[A]\r\nx = 22\r\n");  // a new size
  EXPECT_TRUE(FileChanged(list));
  EXPECT_TRUE(FileChanged(list));  // the stored stamp changes only when the file is read
  ReadSections(list);
  EXPECT_FALSE(FileChanged(list));
  EXPECT_EQ("X = 22\r\n", SectionText(FindSection(list, "[A]"), 29));

  // Attributes only: the file made read-only.
  std::filesystem::permissions(dir.Native("c.cfg"),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  EXPECT_TRUE(FileChanged(list));
  std::filesystem::permissions(dir.Native("c.cfg"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  EXPECT_FALSE(FileChanged(list));

  // Within ConfigCacheTime of the last look, the file is not looked at.
  ConfigCacheTime = 3600000;
  dir.Write("c.cfg", "[A]\r\nx = 333\r\n");
  EXPECT_FALSE(FileChanged(list));
  ConfigCacheTime = 0;
  EXPECT_TRUE(FileChanged(list));
  SafeFree(&list);
}

// A section of one line takes a few slots, not a block sized for a long section; a long one
// still gets every line, in order, whatever the file's line ends.
TEST(SectionList, SmallAndLargeSectionsWithEveryLineEnd) {
  TempFiles dir;
  for (const char* end : {"\r\n", "\n", "\r"}) {
    std::string file = std::string("[One]") + end + "k = 1" + end + "[Big]" + end;
    for (int i = 0; i < 5000; ++i) file += "line " + std::to_string(i) + end;
    dir.Write("big.cfg", file);
    TSectionList* list = NewSectionList(dir.Path("big.cfg"), HashById(0));
    ASSERT_NE(list, nullptr);
    TSection* one = FindSection(list, "[One]");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(GetCount(one->Text), 1);
    EXPECT_LE(GetCapacity(one->Text), 8);
    Sections contents = Contents(list);
    ASSERT_EQ(contents["[BIG]"].size(), 5000u);
    for (int i = 0; i < 5000; i += 499)
      EXPECT_EQ(contents["[BIG]"][i], "line " + std::to_string(i));
    std::string formed;
    for (int i = 0; i < 5000; ++i) formed += "LINE " + std::to_string(i) + "\r\n";
    EXPECT_EQ(SectionText(FindSection(list, "[Big]"), kFormKeys), formed);
    SafeFree(&list);
  }
}

// A form cuts, trims and folds alike in a short section and in one past 65,536 lines (whose
// lines' parts are found again on the copying pass rather than noted on the measuring one).
TEST(SectionText, ShortAndVeryLongSectionsAreFormedAlike) {
  TempFiles dir;
  for (const int lines : {100, 70000}) {
    std::string file = "[S]\r\n", formed;
    for (int i = 0; i < lines; ++i) {
      file += " \tLine " + std::to_string(i) + " ; note " + std::to_string(i) + "\r\n";
      formed += "LINE " + std::to_string(i) + "\r\n";
    }
    dir.Write("s.cfg", file);
    TSectionList* list = NewSectionList(dir.Path("s.cfg"), HashById(0));
    EXPECT_EQ(formed, SectionText(FindSection(list, "[S]"), kFormKeys)) << lines;
    SafeFree(&list);
  }
}

TEST(SectionList, MemorySizeCountsEverySection) {
  TempFiles dir;
  dir.Write("c.cfg", "[A]\r\nx\r\n[B]\r\ny\r\n");
  TSectionList* list = NewSectionList(dir.Path("c.cfg"), HashById(0));
  int32_t sections = 0;
  for (const char* name : {"[]", "[A]", "[B]"}) sections += MemorySize(FindSection(list, name));
  int32_t before = MemorySize(list);
  EXPECT_GT(before, sections);
  SectionText(FindSection(list, "[A]"), 29);  // a kept form counts too
  EXPECT_GT(MemorySize(list), before);
  EXPECT_EQ(0, MemorySize(static_cast<TSectionList*>(nullptr)));
  SafeFree(&list);
}

}  // namespace
}  // namespace korvo
