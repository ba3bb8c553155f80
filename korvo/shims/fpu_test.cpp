#include "korvo/platform/fpu.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "korvo/shims/_fpu.h"

namespace korvo {
namespace {

// What the process had before the module started, taken during static initialisation.
const PlatformFpuState kStateAtLoad = PlatformFpuCurrentState();

// The module starts once for the whole program, as the start-up table does.
class FpuEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FpuStart(); }
  void TearDown() override { FpuStop(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FpuEnvironment);

double FromBits(uint64_t bits) {
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Operands the compiler cannot fold, so that the divisions run on the unit.
volatile double g_zero = 0.0;
volatile double g_one = 1.0;
volatile double g_ten = 10.0;

struct SpecialValues {
  double infinity = 0;
  double nan = 0;
  uint16_t word = 0;
};

SpecialValues DivideHere() {
  SpecialValues result;
  result.infinity = g_one / g_zero;
  result.nan = g_zero / g_zero;
  result.word = PlatformFpuControlWord();
  return result;
}

TEST(FpuTest, ClassifiesBitPatterns) {
  struct Case {
    uint64_t bits;
    bool nan;
    bool infinite;
  };
  const Case cases[] = {
      {0x7FF0000000000000ull, false, true},   // +infinity
      {0xFFF0000000000000ull, false, true},   // -infinity
      {0x7FF8000000000000ull, true, false},   // quiet NaN
      {0xFFF8000000000000ull, true, false},   // negative quiet NaN
      {0x7FF0000000000001ull, true, false},   // NaN with only the lowest fraction bit
      {0x7FF7FFFFFFFFFFFFull, true, false},   // signalling NaN
      {0x0000000000000000ull, false, false},  // 0
      {0x8000000000000000ull, false, false},  // -0
      {0x3FF0000000000000ull, false, false},  // 1.0
      {0x7FEFFFFFFFFFFFFFull, false, false},  // largest finite
      {0x0000000000000001ull, false, false},  // smallest denormal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.bits);
    EXPECT_EQ(IsNaN(FromBits(c.bits)), c.nan);
    EXPECT_EQ(IsInfinite(FromBits(c.bits)), c.infinite);
  }
}

TEST(FpuTest, StartUpLoadsTheWorkingWordAndMasksTruncation) {
  EXPECT_EQ(SavedControlWord, kStateAtLoad.word);
  EXPECT_EQ(PlatformFpuControlWord(), 0x133F);
  EXPECT_EQ(PlatformFpuDefaultControlWord(), 0x133F);
  EXPECT_EQ(PlatformFpuTruncationWord(), 0x1F3F);
}

TEST(FpuTest, RepeatedStartDoesNothing) {
  ASSERT_TRUE(SetTruncationMasking(0));
  FpuStart();  // the counter is already up: the truncation word must stay unmasked
  EXPECT_EQ(PlatformFpuTruncationWord(), 0x1F32);
  FpuStop();
  EXPECT_TRUE(SetTruncationMasking(1));
  EXPECT_EQ(PlatformFpuTruncationWord(), 0x1F3F);
}

TEST(FpuTest, DivisionsGiveSpecialValuesOnEveryThread) {
  const SpecialValues main_thread = DivideHere();
  SpecialValues later;
  std::thread worker([&later] { later = DivideHere(); });
  worker.join();
  for (const SpecialValues* v : {&main_thread, static_cast<const SpecialValues*>(&later)}) {
    EXPECT_EQ(v->word, 0x133F);
    EXPECT_TRUE(IsInfinite(v->infinity));
    EXPECT_GT(v->infinity, 0.0);
    EXPECT_TRUE(IsNaN(v->nan));
  }
}

TEST(FpuTest, ThreadStartLoadsTheDefaultWord) {
  uint16_t before = 0;
  uint16_t after = 0;
  std::thread worker([&] {
    PlatformSetFpuControlWord(0x027F);  // a thread that wandered off the default
    before = PlatformFpuControlWord();
    PlatformFpuThreadStart();
    after = PlatformFpuControlWord();
  });
  worker.join();
  EXPECT_EQ(before, 0x023F);  // bit 6 is reserved: it never reads back
  EXPECT_EQ(after, 0x133F);
  EXPECT_EQ(PlatformFpuControlWord(), 0x133F);  // the other thread's word is its own
}

// The word the process really had (0x037F on Linux and Win32: everything masked), not a
// word of traps it never had: after the restore 1.0 / 0.0 still gives an infinity.
TEST(FpuTest, RestoreLoadsTheWordTheProcessHadAndBack) {
  EXPECT_EQ(kStateAtLoad.word & 0x3F, 0x3F);  // the test's premise
  SetFpuControl(true);
  const PlatformFpuState restored = PlatformFpuCurrentState();
  const uint16_t restored_default = PlatformFpuDefaultControlWord();
  SpecialValues divided;
  if (restored.word == kStateAtLoad.word) divided = DivideHere();
  SetFpuControl(false);  // before anything else computes under the restored word
  EXPECT_EQ(restored.word, kStateAtLoad.word);
  EXPECT_EQ(restored.sse, kStateAtLoad.sse);
  EXPECT_EQ(restored_default, kStateAtLoad.word);
  EXPECT_TRUE(IsInfinite(divided.infinity));
  EXPECT_EQ(PlatformFpuControlWord(), 0x133F);
  EXPECT_EQ(PlatformFpuDefaultControlWord(), 0x133F);
}

// A host that set its own word (and on x86-64 its own SSE control: flush-to-zero, rounding
// down) before the module started gets exactly that back.
TEST(FpuTest, RestoreGivesBackTheHostsOwnState) {
  FpuStop();
  PlatformFpuState host;
  host.word = 0x027F;
#if defined(__x86_64__)
  host.sse = 0x1F80 | 0x8000 | 0x2000;
#endif
  PlatformSetFpuState(host);
  FpuStart();
  const uint16_t saved = SavedControlWord;
  const PlatformFpuState working = PlatformFpuCurrentState();
  SetFpuControl(true);
  const PlatformFpuState restored = PlatformFpuCurrentState();
  // Back to the state of the test program's start, recorded again as the module's start.
  PlatformSetFpuState(kStateAtLoad);
  FpuStop();
  FpuStart();
  EXPECT_EQ(saved, 0x023F);
  EXPECT_EQ(working.word, 0x133F);
  EXPECT_EQ(restored.word, 0x023F);
  EXPECT_EQ(restored.sse, host.sse);
  EXPECT_EQ(SavedControlWord, kStateAtLoad.word);
}

// A host that chose its rounding with fesetround alone, as C code does, gets that rounding
// back: the saved word is read from the unit, not from what the library last loaded.
TEST(FpuTest, RestoreGivesBackTheRoundingAHostSetWithFesetround) {
  FpuStop();
  ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
  FpuStart();
  const uint16_t saved = SavedControlWord;
  SetFpuControl(true);
  const int rounding = std::fegetround();
  const double tenth = g_one / g_ten;  // 1.1001 1001...b * 2^-4: to nearest rounds up
  const uint16_t restored = PlatformFpuControlWord();
  PlatformSetFpuState(kStateAtLoad);
  std::fesetround(FE_TONEAREST);
  FpuStop();
  FpuStart();
  EXPECT_EQ(saved & 0x0C00, 0x0C00);
  EXPECT_EQ(restored & 0x0C00, 0x0C00);
  EXPECT_EQ(rounding, FE_TOWARDZERO);
  EXPECT_LT(tenth, g_one / g_ten);  // under the working word, to nearest again
  EXPECT_EQ(SavedControlWord, kStateAtLoad.word);
}

TEST(FpuTest, LoadingClearsPendingFlags) {
  volatile double infinity = g_one / g_zero;
  (void)infinity;
  ASSERT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
  SetFpuControl(false);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

TEST(FpuTest, TruncationMaskingSwitchesOnlyFromTheIndexedWord) {
  EXPECT_FALSE(SetTruncationMasking(1));  // already masked
  EXPECT_EQ(PlatformFpuTruncationWord(), 0x1F3F);
  EXPECT_FALSE(SetTruncationMasking(2));  // no such entry
  EXPECT_FALSE(SetTruncationMasking(255));
  EXPECT_EQ(PlatformFpuTruncationWord(), 0x1F3F);
  EXPECT_TRUE(SetTruncationMasking(0));
  EXPECT_EQ(PlatformFpuTruncationWord(), 0x1F32);
  EXPECT_FALSE(SetTruncationMasking(0));
  EXPECT_TRUE(SetTruncationMasking(1));
  EXPECT_EQ(PlatformFpuTruncationWord(), 0x1F3F);
}

TEST(FpuTest, TruncatesTowardZero) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    long double value;
    int64_t expected;
  };
  const Case cases[] = {
      {0.0L, 0},
      {-0.0L, 0},
      {0.999L, 0},
      {-0.999L, 0},
      {1.5L, 1},
      {-1.5L, -1},
      {2.5L, 2},
      {-2.5L, -2},
      {4611686018427387904.0L, 4611686018427387904},  // 2^62
      {9223372036854775807.0L, kMax},                 // exact in extended precision
      {-9223372036854775808.0L, kMin},                // the one in-range value that gives it
      {9223372036854775808.0L, kMin},                 // 2^63: out of range
      {-9223372036854775809.0L, kMin},                // -2^63 - 1
      {1e19L, kMin},
      {-1e300L, kMin},
      {std::numeric_limits<long double>::infinity(), kMin},
      {-std::numeric_limits<long double>::infinity(), kMin},
      {std::numeric_limits<long double>::quiet_NaN(), kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<double>(c.value));
    EXPECT_EQ(TruncToInt64(c.value), c.expected);
  }
  EXPECT_EQ(static_cast<uint64_t>(TruncToInt64(g_zero / g_zero)), 0x8000000000000000ull);
  EXPECT_EQ(PlatformFpuControlWord(), 0x133F);  // truncation leaves the thread's word alone
}

TEST(FpuTest, UnmaskedTruncationRaisesForValuesWithoutAnInteger) {
  ASSERT_TRUE(SetTruncationMasking(0));
  bool raised = false;
  try {
    TruncToInt64(std::numeric_limits<double>::quiet_NaN());
  } catch (const EInvalidOperation&) {
    raised = true;
  }
  const int64_t in_range = TruncToInt64(-7.75L);
  EXPECT_TRUE(SetTruncationMasking(1));
  EXPECT_TRUE(raised);
  EXPECT_EQ(in_range, -7);
}

}  // namespace
}  // namespace korvo
