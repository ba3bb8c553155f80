// The CRC engine, the three process-wide model lists and the catalogue CRCs 47 to 88.
//
// One engine serves every model: a right-shifting register for the reflected models and a
// left-shifting one for the others, each one table lookup per byte (CrcCompute). The braided
// form of the same update (CrcComputeBraided) keeps several registers busy: a single register
// waits for each lookup before it can take the next, so over long inputs kCrcBraidStreams
// registers take turns word by word and only meet at the end; short inputs and the tail go
// eight bytes per step through the slices. The catalogue functions run CrcComputeFast, which
// hands every input of 16 bytes and more to carry-less multiplication (crc_fold.cpp) where the
// CPU has it, and shorter ones to the braided tables.
#include <exception>

#include "korvo/core/_alloc.h"
#include "korvo/hashing/_hash.h"
#include "korvo/hashing/crc_fold.h"
#include "korvo/platform/atomic.h"
#include "korvo/platform/lock.h"

namespace korvo {

namespace {

uint32_t Reflect(uint32_t v, int32_t width) {
  uint32_t r = 0;
  for (int32_t i = 0; i < width; ++i) {
    r = r << 1 | (v & 1u);
    v >>= 1;
  }
  return r;
}

// The two register directions. Each reads four input bytes as one word so that the first byte
// lands where the register's next byte out sits (the low byte when shifting right, the top byte
// when shifting left), and names the k-th byte of such a word in input order. The word is
// assembled from single bytes, which compilers turn into one load: any alignment, any host.
struct RightShifting {
  static uint32_t Load(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  static uint32_t Byte(uint32_t x, int k) { return (x >> (8 * k)) & 0xFFu; }
  static uint32_t Out(uint32_t c) { return c & 0xFFu; }
  static uint32_t Rest(uint32_t c) { return c >> 8; }
};

struct LeftShifting {
  static uint32_t Load(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
  }
  static uint32_t Byte(uint32_t x, int k) { return (x >> (24 - 8 * k)) & 0xFFu; }
  static uint32_t Out(uint32_t c) { return c >> 24; }
  static uint32_t Rest(uint32_t c) { return c << 8; }
};

using Tables = const uint32_t (*)[256];

// Eight bytes through the slices. Only the first four bytes meet the register (which is at
// most 32 bits wide); the other four index their slices straight from memory. The exclusive
// ors pair up so that no lookup waits for more than two others.
template <class Shift>
inline uint32_t SliceStep(Tables s, uint32_t c, const uint8_t* p) {
  const uint32_t x = c ^ Shift::Load(p);
  return ((s[7][Shift::Byte(x, 0)] ^ s[6][Shift::Byte(x, 1)]) ^
          (s[5][Shift::Byte(x, 2)] ^ s[4][Shift::Byte(x, 3)])) ^
         ((s[3][p[4]] ^ s[2][p[5]]) ^ (s[1][p[6]] ^ s[0][p[7]]));
}

// One stream's word through the braid tables: its register, moved on past the other
// streams' words, ready to meet the stream's next word.
template <class Shift>
inline uint32_t BraidStep(Tables b, uint32_t c, const uint8_t* p) {
  const uint32_t x = c ^ Shift::Load(p);
  return ((b[0][Shift::Byte(x, 0)] ^ b[1][Shift::Byte(x, 1)]) ^
          (b[2][Shift::Byte(x, 2)] ^ b[3][Shift::Byte(x, 3)])) ^
         ((b[4][p[4]] ^ b[5][p[5]]) ^ (b[6][p[6]] ^ b[7][p[7]]));
}

static_assert(kCrcBraidStreams == 4, "the braided loop below is written out for four streams");

// The register c (in the slices' position) run over n bytes.
template <class Shift>
uint32_t Braided(const CrcModel* model, uint32_t c, const uint8_t* p, int32_t n) {
  Tables s = model->slices;
  constexpr int32_t kBlock = 8 * kCrcBraidStreams;
  // Below two blocks the streams would only be set up to be folded at once.
  if (n >= 2 * kBlock) {
    Tables b = model->braid;
    const int32_t blocks = n / kBlock;
    const uint8_t* const last = p + static_cast<size_t>(blocks - 1) * kBlock;
    n -= blocks * kBlock;
    // Stream k owns the words at k, k + 4, k + 8 ...; the register so far starts stream 0.
    uint32_t c0 = c, c1 = 0, c2 = 0, c3 = 0;
    for (; p != last; p += kBlock) {
      c0 = BraidStep<Shift>(b, c0, p);
      c1 = BraidStep<Shift>(b, c1, p + 8);
      c2 = BraidStep<Shift>(b, c2, p + 16);
      c3 = BraidStep<Shift>(b, c3, p + 24);
    }
    // The last block folds the streams in order: what each one carries belongs to its own
    // word of this block, on top of the register that the words before it leave.
    c = SliceStep<Shift>(s, c0, p);
    c = SliceStep<Shift>(s, c ^ c1, p + 8);
    c = SliceStep<Shift>(s, c ^ c2, p + 16);
    c = SliceStep<Shift>(s, c ^ c3, p + 24);
    p += kBlock;
  }
  for (; n >= 8; n -= 8, p += 8) c = SliceStep<Shift>(s, c, p);
  for (; n > 0; --n, ++p) c = s[0][Shift::Out(c) ^ *p] ^ Shift::Rest(c);
  return c;
}

// The register r moved on past `words` 8-byte words of zeros.
template <class Shift>
uint32_t PastZeroWords(Tables s, uint32_t r, int words) {
  for (int w = 0; w < words; ++w)
    r = (s[7][Shift::Byte(r, 0)] ^ s[6][Shift::Byte(r, 1)]) ^
        (s[5][Shift::Byte(r, 2)] ^ s[4][Shift::Byte(r, 3)]);
  return r;
}

// slices[k] is slices[k - 1] run through one more zero byte; braid[j] is slices[7 - j] run
// through the other streams' words.
template <class Shift>
void FillWideTables(CrcModel* model) {
  uint32_t(*s)[256] = model->slices;
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i)
      s[k][i] = s[0][Shift::Out(s[k - 1][i])] ^ Shift::Rest(s[k - 1][i]);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 256; ++i)
      model->braid[j][i] = PastZeroWords<Shift>(s, s[7 - j][i], kCrcBraidStreams - 1);
}

}  // namespace

void CrcModelInit(CrcModel* model, const char* name, int32_t width, uint32_t poly, uint32_t init,
                  bool refin, bool refout, uint32_t xorout, uint32_t check) {
  if (model == nullptr) return;
  model->name = name;
  model->check = check;
  model->init = init;
  model->poly = poly;
  model->refin = refin ? 0xFFFFFFFFu : 0u;
  model->refout = refout ? 0xFFFFFFFFu : 0u;
  model->xorout = xorout;
  for (uint32_t& entry : model->table) entry = 0;
  for (auto& slice : model->slices)
    for (uint32_t& entry : slice) entry = 0;
  for (auto& slice : model->braid)
    for (uint32_t& entry : slice) entry = 0;
  CrcFoldingInit(&model->folding, width, poly, refin, refout);
  // Below 8 bits a byte does not fit the register, above 32 the register does not fit a word:
  // such a model is kept empty rather than shifted by a negative or oversized count.
  if (width < 8 || width > 32) {
    model->width = 0;
    model->reflected_init = 0;
    model->mask = 0;
    return;
  }
  model->width = width;
  model->mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  model->reflected_init = Reflect(init, width);
  const uint32_t top = 1u << (width - 1);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = refin ? Reflect(i, width) : i << (width - 8);
    for (int bit = 0; bit < 8; ++bit) v = (v & top) != 0 ? (v << 1) ^ poly : v << 1;
    if (refout) v = Reflect(v, width);
    model->table[i] = v & model->mask;
  }
  // A left-shifting model keeps its register at the top of the word, so that one code path
  // serves every width.
  if (refout) {
    for (int i = 0; i < 256; ++i) model->slices[0][i] = model->table[i];
    FillWideTables<RightShifting>(model);
  } else {
    for (int i = 0; i < 256; ++i) model->slices[0][i] = model->table[i] << (32 - width);
    FillWideTables<LeftShifting>(model);
  }
}

uint32_t CrcCompute(const CrcModel* model, const void* data, int32_t n) {
  if (model == nullptr || model->width == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p == nullptr || n < 0) n = 0;
  const uint32_t mask = model->mask;
  uint32_t c;
  if (model->refout != 0) {
    c = model->reflected_init;
    for (int32_t i = 0; i < n; ++i) c = (model->table[(p[i] ^ c) & 0xFFu] ^ (c >> 8)) & mask;
  } else {
    c = model->init;
    const int s = model->width - 8;
    for (int32_t i = 0; i < n; ++i) c = (model->table[((c >> s) ^ p[i]) & 0xFFu] ^ (c << 8)) & mask;
  }
  return (c ^ model->xorout) & mask;
}

uint32_t CrcComputeBraided(const CrcModel* model, const void* data, int32_t n) {
  if (model == nullptr || model->width == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p == nullptr || n < 0) n = 0;
  uint32_t c;
  if (model->refout != 0) {
    // Table entries and the reflected init lie within the mask, and shifting right keeps them
    // there, so no masking is needed on the way.
    c = Braided<RightShifting>(model, model->reflected_init & model->mask, p, n);
  } else {
    // The register sits in the top width bits; the low bits stay zero.
    const int shift = 32 - model->width;
    c = Braided<LeftShifting>(model, (model->init & model->mask) << shift, p, n) >> shift;
  }
  return (c ^ model->xorout) & model->mask;
}

namespace {

// Lengths from which an engine beats the one below it, as measured: from one whole block on,
// folding it and reducing the register costs less than two steps of the braided tables. The
// 512-bit engine starts where its four registers fill.
constexpr int32_t kCarryless128From = 16;
constexpr int32_t kCarryless512From = 256;
// The crc32 instruction's three chains run at about half the pace of 512-bit folding from 256
// bytes on, and at or above that of 128-bit folding at every length; below 256 bytes they beat
// folding, whose reduction costs more than the few instructions there.
constexpr int32_t kInstructionBelow = 256;

bool Suits(CrcEngine engine, const CrcModel* model) {
  const CrcCpu& cpu = CrcCpuFeatures();
  const CrcFolding& f = model->folding;
  switch (engine) {
    case CrcEngine::kBraided:
      return true;
    case CrcEngine::kCarryless128:
      return cpu.carryless128 && f.usable != 0;
    case CrcEngine::kCarryless512:
      return cpu.carryless512 && f.usable != 0;
    case CrcEngine::kCrc32Instruction:
      return cpu.crc32 && f.crc32c != 0;
  }
  return false;
}

CrcEngine Fastest(const CrcModel* model, int32_t n) {
  const CrcCpu& cpu = CrcCpuFeatures();
  const CrcFolding& f = model->folding;
  if (f.usable == 0) return CrcEngine::kBraided;
  if (f.crc32c != 0 && cpu.crc32 && (!cpu.carryless512 || n < kInstructionBelow))
    return CrcEngine::kCrc32Instruction;
  if (cpu.carryless512 && n >= kCarryless512From) return CrcEngine::kCarryless512;
  if (cpu.carryless128 && n >= kCarryless128From) return CrcEngine::kCarryless128;
  return CrcEngine::kBraided;
}

// The model's CRC of n bytes by an engine that suits it: the engine over all of them when they
// reach its size, else the braided tables. Inline, so that a catalogue function is one call
// into the engine that serves it.
inline uint32_t Run(CrcEngine engine, const CrcModel* model, const uint8_t* p, int32_t n) {
  const bool reflected = model->refout != 0;
  const int shift = reflected ? 0 : 32 - model->width;
  uint32_t c =
      reflected ? model->reflected_init & model->mask : (model->init & model->mask) << shift;
  const CrcFolding* f = &model->folding;
  size_t done = 0;
  switch (engine) {
    case CrcEngine::kBraided:
      break;
    case CrcEngine::kCarryless128:
      if (n >= 16) {
        c = CrcFold128(f, reflected, c, p, static_cast<size_t>(n));
        done = static_cast<size_t>(n);
      }
      break;
    case CrcEngine::kCarryless512:
      if (n >= 256) {
        c = CrcFold512(f, reflected, c, p, static_cast<size_t>(n));
        done = static_cast<size_t>(n);
      }
      break;
    case CrcEngine::kCrc32Instruction:
      c = CrcInstruction(f, c, p, static_cast<size_t>(n));
      done = static_cast<size_t>(n);
      break;
  }
  if (done == static_cast<size_t>(n)) {
    c >>= shift;
  } else {
    p += done;
    n -= static_cast<int32_t>(done);
    if (reflected)
      c = Braided<RightShifting>(model, c, p, n);
    else
      c = Braided<LeftShifting>(model, c, p, n) >> shift;
  }
  return (c ^ model->xorout) & model->mask;
}

// Every other case, out of line so that the folding case calls nothing else first.
__attribute__((noinline)) uint32_t ComputeOtherwise(const CrcModel* model, const uint8_t* p,
                                                    int32_t n) {
  return Run(Fastest(model, n), model, p, n);
}

// CrcComputeFast for a model with a width, p present and n >= 0. The engine that serves goes
// straight to its work: for CRC-32C the crc32 instruction below 256 bytes (and above where
// there is no 512-bit folding), for every model folding from 16 bytes on.
inline uint32_t Compute(const CrcModel* model, const uint8_t* p, int32_t n) {
  const CrcFolding& f = model->folding;
  const CrcCpu& cpu = CrcCpuFound;
  if (f.crc32c != 0 && cpu.crc32 && n < kInstructionBelow)
    return CrcInstructionModel(model, p, static_cast<size_t>(n));
  if (n >= kCarryless128From && f.usable != 0 && cpu.carryless128 &&
      (f.crc32c == 0 || !cpu.crc32 || cpu.carryless512 || n < kInstructionBelow))
    return CrcFoldModel(model, p, static_cast<size_t>(n));
  return ComputeOtherwise(model, p, n);
}

}  // namespace

bool CrcEngineAvailable(CrcEngine engine) {
  const CrcCpu& cpu = CrcCpuFeatures();
  switch (engine) {
    case CrcEngine::kBraided:
      return true;
    case CrcEngine::kCarryless128:
      return cpu.carryless128;
    case CrcEngine::kCarryless512:
      return cpu.carryless512;
    case CrcEngine::kCrc32Instruction:
      return cpu.crc32;
  }
  return false;
}

uint32_t CrcComputeFast(const CrcModel* model, const void* data, int32_t n) {
  if (model == nullptr || model->width == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p == nullptr || n < 0) n = 0;
  return Compute(model, p, n);
}

uint32_t CrcComputeWith(CrcEngine engine, const CrcModel* model, const void* data, int32_t n) {
  if (model == nullptr || model->width == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p == nullptr || n < 0) n = 0;
  return Run(Suits(engine, model) ? engine : CrcEngine::kBraided, model, p, n);
}

// ---------------------------------------------------------------------------------------------
// The model lists.

CrcModelList Crc8Models = {0, nullptr};
CrcModelList Crc16Models = {0, nullptr};
CrcModelList Crc32Models = {0, nullptr};

namespace {

struct ModelParameters {
  const char* name;
  int32_t width;
  uint32_t poly;
  uint32_t init;
  bool refin;
  bool refout;
  uint32_t xorout;
  uint32_t check;
};

constexpr HashId kFirstCrc = 47;
constexpr HashId kLastCrc = 88;

// Catalogue numbers 47 to 88 in order.
const ModelParameters kModels[kLastCrc - kFirstCrc + 1] = {
    {"CRC-8", 8, 0x07, 0x00, false, false, 0x00, 0xF4},
    {"CRC-8/CDMA2000", 8, 0x9B, 0xFF, false, false, 0x00, 0xDA},
    {"CRC-8/DARC", 8, 0x39, 0x00, true, true, 0x00, 0x15},
    {"CRC-8/DVB-S2", 8, 0xD5, 0x00, false, false, 0x00, 0xBC},
    {"CRC-8/EBU", 8, 0x1D, 0xFF, true, true, 0x00, 0x97},
    {"CRC-8/I-CODE", 8, 0x1D, 0xFD, false, false, 0x00, 0x7E},
    {"CRC-8/ITU", 8, 0x07, 0x00, false, false, 0x55, 0xA1},
    {"CRC-8/MAXIM", 8, 0x31, 0x00, true, true, 0x00, 0xA1},
    {"CRC-8/ROHC", 8, 0x07, 0xFF, true, true, 0x00, 0xD0},
    {"CRC-8/WCDMA", 8, 0x9B, 0x00, true, true, 0x00, 0x25},
    {"CRC-16/CCITT-FALSE", 16, 0x1021, 0xFFFF, false, false, 0x0000, 0x29B1},
    {"CRC-16/ARC", 16, 0x8005, 0x0000, true, true, 0x0000, 0xBB3D},
    {"CRC-16/AUG-CCITT", 16, 0x1021, 0x1D0F, false, false, 0x0000, 0xE5CC},
    {"CRC-16/BUYPASS", 16, 0x8005, 0x0000, false, false, 0x0000, 0xFEE8},
    {"CRC-16/CDMA2000", 16, 0xC867, 0xFFFF, false, false, 0x0000, 0x4C06},
    {"CRC-16/DDS-110", 16, 0x8005, 0x800D, false, false, 0x0000, 0x9ECF},
    {"CRC-16/DECT-R", 16, 0x0589, 0x0000, false, false, 0x0001, 0x007E},
    {"CRC-16/DECT-X", 16, 0x0589, 0x0000, false, false, 0x0000, 0x007F},
    {"CRC-16/DNP", 16, 0x3D65, 0x0000, true, true, 0xFFFF, 0xEA82},
    {"CRC-16/EN-13757", 16, 0x3D65, 0x0000, false, false, 0xFFFF, 0xC2B7},
    {"CRC-16/GENIBUS", 16, 0x1021, 0xFFFF, false, false, 0xFFFF, 0xD64E},
    {"CRC-16/MAXIM", 16, 0x8005, 0x0000, true, true, 0xFFFF, 0x44C2},
    {"CRC-16/MCRF4XX", 16, 0x1021, 0xFFFF, true, true, 0x0000, 0x6F91},
    {"CRC-16/RIELLO", 16, 0x1021, 0xB2AA, true, true, 0x0000, 0x63D0},
    {"CRC-16/T10-DIF", 16, 0x8BB7, 0x0000, false, false, 0x0000, 0xD0DB},
    {"CRC-16/TELEDISK", 16, 0xA097, 0x0000, false, false, 0x0000, 0x0FB3},
    {"CRC-16/TMS37157", 16, 0x1021, 0x89EC, true, true, 0x0000, 0x26B1},
    {"CRC-16/USB", 16, 0x8005, 0xFFFF, true, true, 0xFFFF, 0xB4C8},
    {"CRC-A", 16, 0x1021, 0xC6C6, true, true, 0x0000, 0xBF05},
    {"CRC-16/KERMIT", 16, 0x1021, 0x0000, true, true, 0x0000, 0x2189},
    {"CRC-16/MODBUS", 16, 0x8005, 0xFFFF, true, true, 0x0000, 0x4B37},
    {"CRC-16/X-25", 16, 0x1021, 0xFFFF, true, true, 0xFFFF, 0x906E},
    {"CRC-16/XMODEM", 16, 0x1021, 0x0000, false, false, 0x0000, 0x31C3},
    {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
    {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 0xFC891918},
    {"CRC-32C", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xE3069283},
    {"CRC-32D", 32, 0xA833982B, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0x87315576},
    {"CRC-32/JAMCRC", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0x00000000, 0x340BC6D9},
    {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000, 0x0376E6E7},
    {"CRC-32/POSIX", 32, 0x04C11DB7, 0x00000000, false, false, 0xFFFFFFFF, 0x765E7680},
    {"CRC-32Q", 32, 0x814141AB, 0x00000000, false, false, 0x00000000, 0x3010BF7F},
    {"CRC-32/XFER", 32, 0x000000AF, 0x00000000, false, false, 0x00000000, 0xBD0BE338},
};

struct ListSpan {
  CrcModelList* list;
  HashId first;
  int32_t count;
};

const ListSpan kSpans[] = {{&Crc8Models, 47, 10}, {&Crc16Models, 57, 23}, {&Crc32Models, 80, 9}};

// Serialises the fills and the release. Made on first use, so that a catalogue CRC called
// during another module's static construction still finds it.
PlatformLock& FillLock() {
  static PlatformLock lock;
  return lock;
}

// Builds the span's list unless another thread already has. The count is published last with a
// full barrier: a reader that sees it non-zero sees every model filled.
void BuildList(const ListSpan& span) {
  PlatformLock& lock = FillLock();
  lock.Enter();
  try {
    if (PlatformAtomicLoad32(&span.list->count) == 0) {
      CrcModel* models =
          static_cast<CrcModel*>(Allocate(static_cast<int32_t>(sizeof(CrcModel)) * span.count));
      if (models != nullptr) {
        for (int32_t i = 0; i < span.count; ++i) {
          const ModelParameters& m = kModels[span.first - kFirstCrc + i];
          CrcModelInit(&models[i], m.name, m.width, m.poly, m.init, m.refin, m.refout, m.xorout,
                       m.check);
        }
        span.list->models = models;
        PlatformAtomicStore32(&span.list->count, span.count);
      }
    }
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
  lock.Leave();
}

const ListSpan* SpanOf(HashId id) {
  for (const ListSpan& span : kSpans)
    if (id >= span.first && id < span.first + span.count) return &span;
  return nullptr;
}

// A catalogue CRC whose list is still empty: the list is built first.
__attribute__((noinline)) uint32_t FirstCatalogueCrc(HashId id, const void* data, int32_t n) {
  const CrcModel* model = CrcModelOf(id);
  if (model == nullptr || data == nullptr || n <= 0) return 0;
  return CrcComputeFast(model, data, n);
}

// The model's span is picked without a search, and once its list is filled the call is a load,
// a few tests and a jump into the engine that serves it: no frame of its own. Every catalogue
// model has a width, so CrcComputeFast's first test is left out.
inline uint32_t CatalogueCrc(HashId id, const void* data, int32_t n) {
  const ListSpan& span = kSpans[id < kSpans[1].first ? 0 : (id < kSpans[2].first ? 1 : 2)];
  if (PlatformAtomicLoad32(&span.list->count) == 0) return FirstCatalogueCrc(id, data, n);
  if (data == nullptr || n <= 0) return 0;
  return Compute(&span.list->models[id - span.first], static_cast<const uint8_t*>(data), n);
}

}  // namespace

int32_t CrcModelListCount(const CrcModelList* list) {
  if (list == nullptr) return 0;
  return PlatformAtomicLoad32(&list->count);
}

const CrcModel* CrcModelOf(HashId id) {
  const ListSpan* span = SpanOf(id);
  if (span == nullptr) return nullptr;
  if (PlatformAtomicLoad32(&span->list->count) == 0) {
    BuildList(*span);
    if (PlatformAtomicLoad32(&span->list->count) == 0) return nullptr;
  }
  return &span->list->models[id - span->first];
}

void CrcModelsRelease() {
  PlatformLock& lock = FillLock();
  lock.Enter();
  for (const ListSpan& span : kSpans) {
    PlatformAtomicStore32(&span.list->count, 0);
    Deallocate(&span.list->models);
  }
  lock.Leave();
}

uint32_t Crc8(const void* data, int32_t n) { return CatalogueCrc(47, data, n); }
uint32_t Crc8Cdma2000(const void* data, int32_t n) { return CatalogueCrc(48, data, n); }
uint32_t Crc8Darc(const void* data, int32_t n) { return CatalogueCrc(49, data, n); }
uint32_t Crc8Dvbs2(const void* data, int32_t n) { return CatalogueCrc(50, data, n); }
uint32_t Crc8Ebu(const void* data, int32_t n) { return CatalogueCrc(51, data, n); }
uint32_t Crc8Icode(const void* data, int32_t n) { return CatalogueCrc(52, data, n); }
uint32_t Crc8Itu(const void* data, int32_t n) { return CatalogueCrc(53, data, n); }
uint32_t Crc8Maxim(const void* data, int32_t n) { return CatalogueCrc(54, data, n); }
uint32_t Crc8Rohc(const void* data, int32_t n) { return CatalogueCrc(55, data, n); }
uint32_t Crc8Wcdma(const void* data, int32_t n) { return CatalogueCrc(56, data, n); }
uint32_t Crc16CcittFalse(const void* data, int32_t n) { return CatalogueCrc(57, data, n); }
uint32_t Crc16Arc(const void* data, int32_t n) { return CatalogueCrc(58, data, n); }
uint32_t Crc16AugCcitt(const void* data, int32_t n) { return CatalogueCrc(59, data, n); }
uint32_t Crc16Buypass(const void* data, int32_t n) { return CatalogueCrc(60, data, n); }
uint32_t Crc16Cdma2000(const void* data, int32_t n) { return CatalogueCrc(61, data, n); }
uint32_t Crc16Dds110(const void* data, int32_t n) { return CatalogueCrc(62, data, n); }
uint32_t Crc16DectR(const void* data, int32_t n) { return CatalogueCrc(63, data, n); }
uint32_t Crc16DectX(const void* data, int32_t n) { return CatalogueCrc(64, data, n); }
uint32_t Crc16Dnp(const void* data, int32_t n) { return CatalogueCrc(65, data, n); }
uint32_t Crc16En13757(const void* data, int32_t n) { return CatalogueCrc(66, data, n); }
uint32_t Crc16Genibus(const void* data, int32_t n) { return CatalogueCrc(67, data, n); }
uint32_t Crc16Maxim(const void* data, int32_t n) { return CatalogueCrc(68, data, n); }
uint32_t Crc16Mcrf4xx(const void* data, int32_t n) { return CatalogueCrc(69, data, n); }
uint32_t Crc16Riello(const void* data, int32_t n) { return CatalogueCrc(70, data, n); }
uint32_t Crc16T10dif(const void* data, int32_t n) { return CatalogueCrc(71, data, n); }
uint32_t Crc16Teledisk(const void* data, int32_t n) { return CatalogueCrc(72, data, n); }
uint32_t Crc16Tms37157(const void* data, int32_t n) { return CatalogueCrc(73, data, n); }
uint32_t Crc16Usb(const void* data, int32_t n) { return CatalogueCrc(74, data, n); }
uint32_t Crc16A(const void* data, int32_t n) { return CatalogueCrc(75, data, n); }
uint32_t Crc16Kermit(const void* data, int32_t n) { return CatalogueCrc(76, data, n); }
uint32_t Crc16Modbus(const void* data, int32_t n) { return CatalogueCrc(77, data, n); }
uint32_t Crc16X25(const void* data, int32_t n) { return CatalogueCrc(78, data, n); }
uint32_t Crc16Xmodem(const void* data, int32_t n) { return CatalogueCrc(79, data, n); }
uint32_t Crc32(const void* data, int32_t n) { return CatalogueCrc(80, data, n); }
uint32_t Crc32Bzip2(const void* data, int32_t n) { return CatalogueCrc(81, data, n); }
uint32_t Crc32C(const void* data, int32_t n) { return CatalogueCrc(82, data, n); }
uint32_t Crc32D(const void* data, int32_t n) { return CatalogueCrc(83, data, n); }
uint32_t Crc32Jamcrc(const void* data, int32_t n) { return CatalogueCrc(84, data, n); }
uint32_t Crc32Mpeg2(const void* data, int32_t n) { return CatalogueCrc(85, data, n); }
uint32_t Crc32Posix(const void* data, int32_t n) { return CatalogueCrc(86, data, n); }
uint32_t Crc32Q(const void* data, int32_t n) { return CatalogueCrc(87, data, n); }
uint32_t Crc32Xfer(const void* data, int32_t n) { return CatalogueCrc(88, data, n); }

}  // namespace korvo
