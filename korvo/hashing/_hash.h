// The hash catalogue: 94 numbered functions from a range of bytes to an unsigned 32-bit value,
// all of one signature so that any of them can be plugged in where a hash is needed (the hash
// list, the configuration file list) or chosen by number from a setting.
//
//   0 to 46   string hashes (string_hashes.cpp)
//   47 to 88  CRCs from the public catalogue of parametrised CRC models, all run by one
//             table-driven engine (crc.cpp) and, from 16 bytes on on CPUs that have it, by
//             carry-less multiplication (crc_fold.cpp), with the same results
//   89 to 93  small protocol check values and the function that always gives 0 (checks.cpp)
//
// Every catalogue function accepts a null address and then gives 0 whatever the count; a
// negative count is taken as 0. Arithmetic is on unsigned 32-bit numbers and wraps modulo
// 2^32; bytes are unsigned; a 16-bit or 32-bit word of the input is read little-endian, byte by
// byte, so no function reads beyond the n bytes it is given nor needs them aligned. Results
// are the same on every platform and word size.
//
// The string hashes and HashById keep no state and may run on any thread at any time. The
// CRCs share three process-wide model lists that are built on first use (once, also when
// first calls race) and released at the module's shut-down.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// ---------------------------------------------------------------------------------------------
// The catalogue.

// The address of the bytes (may be null) and their count.
using HashFunction = uint32_t (*)(const void* data, int32_t n);

// A catalogue number, 0 to 93.
using HashId = int32_t;
constexpr HashId kHashIdFirst = 0;
constexpr HashId kHashIdLast = 93;
constexpr int32_t kHashCount = 94;

// One row of the catalogue: the function and its name.
struct HashCatalogueEntry {
  HashFunction function;
  const char* id;  // "RS", "Crc32", "ZERO" ...
};

// One row per catalogue number, in number order.
extern const HashCatalogueEntry HashCatalogue[kHashCount];

// The function of catalogue number id; null for a number below 0 or above 93.
HashFunction HashById(HashId id);

// ---------------------------------------------------------------------------------------------
// String hashes, numbers 0 to 46. With n = 0 each gives its final step applied to its starting
// value (0 for most; DJB 5381, FNV1 and FNV1A 0x811C9DC5, AP 0xAAAAAAAA, JS 1315423911, H37
// 0x7F7F7F7F, JCL 0x03020100, CRAP8 0x18721C91, CRAPWOW 0x40332711). The _W2 and _W4 forms
// step once per 16-bit or 32-bit word; an odd last byte, or the 1 to 3 bytes after the last
// whole 32-bit word (as one partial word), enter as one more step. Functions named alike with the
// suffix _ASM or _SHF, JENKINS and ONEATTIME, and the four PJW entries (TDPJW, PJW, PJW32, ELF)
// give equal values for every input: they are separate catalogue entries of the same hash.

uint32_t RS(const void* data, int32_t n);           // 0: h = h*a + c; a = a*378551
uint32_t RS_W2(const void* data, int32_t n);        // 1: RS over 16-bit words
uint32_t RS_W4(const void* data, int32_t n);        // 2: RS over 32-bit words
uint32_t SDBM(const void* data, int32_t n);         // 3: h = h*65599 + c
uint32_t SDBM_W2(const void* data, int32_t n);      // 4: SDBM over 16-bit words
uint32_t SDBM_W4(const void* data, int32_t n);      // 5: SDBM over 32-bit words
uint32_t SDBM_ASM(const void* data, int32_t n);     // 6: = SDBM
uint32_t SDBM_SHF(const void* data, int32_t n);     // 7: = SDBM, by shifts
uint32_t ROT13(const void* data, int32_t n);        // 8
uint32_t ROT13_ASM(const void* data, int32_t n);    // 9: = ROT13
uint32_t LY(const void* data, int32_t n);           // 10: linear congruential
uint32_t FNV(const void* data, int32_t n);          // 11: multiplier 0x811C9DC5, start 0
uint32_t FNV0(const void* data, int32_t n);         // 12: FNV-0
uint32_t FNV1(const void* data, int32_t n);         // 13: FNV-1, 32-bit
uint32_t FNV1A(const void* data, int32_t n);        // 14: FNV-1a, 32-bit
uint32_t JENKINS(const void* data, int32_t n);      // 15: one-at-a-time
uint32_t AP(const void* data, int32_t n);           // 16
uint32_t ALSHA1(const void* data, int32_t n);       // 17
uint32_t ALSHA2(const void* data, int32_t n);       // 18
uint32_t MURMUR3(const void* data, int32_t n);      // 19: MurmurHash3 x86 32-bit, seed 0
uint32_t MURMUR3_ASM(const void* data, int32_t n);  // 20: = MURMUR3
uint32_t BKDR131(const void* data, int32_t n);      // 21
uint32_t BKDR31(const void* data, int32_t n);       // 22
uint32_t BKDR1313(const void* data, int32_t n);     // 23
uint32_t BKDR13131(const void* data, int32_t n);    // 24
uint32_t BKDR131313(const void* data, int32_t n);   // 25
uint32_t DJB(const void* data, int32_t n);          // 26: h = h*33 + c from 5381
uint32_t DJB_SHF(const void* data, int32_t n);      // 27: = DJB, by shifts
uint32_t JS(const void* data, int32_t n);           // 28
uint32_t LUA(const void* data, int32_t n);          // 29
uint32_t H37(const void* data, int32_t n);          // 30
uint32_t TDH17(const void* data, int32_t n);        // 31
uint32_t TDPJW(const void* data, int32_t n);        // 32: PJW
uint32_t PJW(const void* data, int32_t n);          // 33: PJW
uint32_t PJW32(const void* data, int32_t n);        // 34: PJW
uint32_t ELF(const void* data, int32_t n);          // 35: PJW, as the ELF hash
uint32_t DEK(const void* data, int32_t n);          // 36: starts from n
uint32_t BP(const void* data, int32_t n);           // 37
uint32_t LOSER(const void* data, int32_t n);        // 38: the byte sum
uint32_t JCL(const void* data, int32_t n);          // 39: four Pearson state bytes
uint32_t GOULBURN(const void* data, int32_t n);     // 40
uint32_t ONEATTIME(const void* data, int32_t n);    // 41: = JENKINS
uint32_t SBOX(const void* data, int32_t n);         // 42: starts from n
uint32_t CRAP8(const void* data, int32_t n);        // 43: seed 0
uint32_t CRAPWOW(const void* data, int32_t n);      // 44: seed 0
uint32_t SUPERFAST(const void* data, int32_t n);    // 45
uint32_t Murmur2(const void* data, int32_t n);      // 46: MurmurHash2, seed 0

// The fixed tables of JCL (a permutation of 0..255), GOULBURN (256 and 128 words) and SBOX
// (256 distinct words). Constant data made once by korvo/hashing/gen_tables.py.
extern const uint8_t* const HashPearsonTable;
extern const uint32_t* const HashGoulburnTable1;
extern const uint32_t* const HashGoulburnTable2;
extern const uint32_t* const HashSBox;

// ---------------------------------------------------------------------------------------------
// The CRC engine.

// What the carry-less-multiply engines need of a model, worked out by CrcModelInit from its
// polynomial, width and direction. The register of every width is computed as a 32-bit one: a
// model of width w with polynomial p is the 32-bit CRC of x^32 + p * x^(32 - w), whose
// remainder is the model's own moved up by 32 - w bits (or, reflected, the same bits).
struct CrcFolding {
  uint32_t usable;  // 1 when refin equals refout (every catalogue model), 0: the tables only
  uint32_t crc32c;  // 1 when the crc32 instruction of SSE4.2 is this model's register update
  // Multipliers, as the two 64-bit halves of a 128-bit register take them, that move 128 bits
  // of input on by 128, 256, 384, 512, 1024 and 2048 bits.
  uint64_t fold[6][2];
  // The reduction of the last 128 bits to the 32-bit register: two steps of 32 bits, then
  // Barrett's with floor(x^64 / G) and G.
  uint64_t reduce[4];
  // For the crc32 instruction: what moves a register on past kCrcChainBlocks[k] zero bytes.
  uint64_t chain[3];
};

// One CRC parameter set with its lookup tables. The fields up to table are the model as the
// public catalogue gives it; slices and braid serve CrcComputeBraided, folding the others.
struct CrcModel {
  const char* name;         // catalogue name, "CRC-16/CCITT-FALSE"
  uint32_t check;           // CRC of the nine ASCII digits "123456789"; kept, never used
  int32_t width;            // CRC bits, 8 to 32; 0 marks a model that computes nothing
  uint32_t init;            // starting register
  uint32_t reflected_init;  // init with its low width bits reversed
  uint32_t poly;            // generator polynomial without its top bit, normal form
  uint32_t refin;           // 0xFFFFFFFF: input bytes reflected; 0: not
  uint32_t refout;          // 0xFFFFFFFF: result reflected, right-shifting register; 0: not
  uint32_t xorout;          // combined with the register at the end
  uint32_t mask;            // 2^width - 1
  uint32_t table[256];      // register update for one input byte
  // slices[k][i]: the effect of byte i followed by k zero bytes, for eight bytes per step. For
  // a left-shifting model these entries and the braid's are kept shifted to the top of the
  // 32-bit word.
  uint32_t slices[8][256];
  // braid[j][i]: the effect of byte i at position j of an 8-byte word followed by the rest of
  // that word and by kCrcBraidStreams - 1 more words: the distance, in one stream, to that
  // stream's next word.
  uint32_t braid[8][256];
  CrcFolding folding;  // for the carry-less-multiply engines and the crc32 instruction
};

// The engines that compute a model's CRC. The braided one serves every model on every CPU;
// the others need the CPU's instructions (CrcEngineAvailable) and a model they suit.
enum class CrcEngine : int32_t {
  kBraided,           // the tables, CrcComputeBraided
  kCarryless128,      // PCLMULQDQ over 128-bit registers, four side by side
  kCarryless512,      // VPCLMULQDQ over 512-bit registers (AVX-512)
  kCrc32Instruction,  // the crc32 instruction of SSE4.2, three chains; CRC-32C's polynomial only
};

// Whether this CPU (and its operating system, for the 512-bit registers) runs the engine.
bool CrcEngineAvailable(CrcEngine engine);

// The crc32 instruction's chains take blocks of these sizes, largest first.
constexpr int32_t kCrcChainBlocks[3] = {2048, 256, 32};

// The braided engine runs this many independent registers, each over every kCrcBraidStreams-th
// 8-byte word of the input, and folds them into one over the last words.
constexpr int32_t kCrcBraidStreams = 4;

// Fills the model: stores the parameters (name kept as given, not copied), computes the
// reflected init, the mask and the tables. Entry i of table is built from v = reflect(i,
// width) when refin is set, else i shifted left by width - 8; then eight times v = (v shl 1)
// xor poly when bit width - 1 of v is set, else v shl 1; reflected again when refout is set;
// masked. The folding constants follow from width, poly and the direction; a model whose refin
// and refout differ gets none and stays with the tables. A width outside 8 to 32 leaves a model
// of width 0 whose tables are all zero and with which CrcCompute gives 0. Nothing for a null
// model.
void CrcModelInit(CrcModel* model, const char* name, int32_t width, uint32_t poly, uint32_t init,
                  bool refin, bool refout, uint32_t xorout, uint32_t check);

// The model's CRC of n bytes, one table lookup per byte: with refout set the register starts
// at the reflected init and shifts right, otherwise it starts at init and shifts left; the
// result is (register xor xorout) and mask. A null address or n <= 0 runs over no bytes, so
// the result is (init xor xorout) and mask, the true CRC of the empty message (the catalogue
// functions give 0 for that instead). 0 for a null model.
uint32_t CrcCompute(const CrcModel* model, const void* data, int32_t n);

// The same value as CrcCompute for every model and input, still one table lookup per byte but
// with kCrcBraidStreams registers working side by side over long inputs and eight bytes per
// step over short ones and the tail. CrcComputeFast falls back on it.
uint32_t CrcComputeBraided(const CrcModel* model, const void* data, int32_t n);

// The same value as CrcCompute, computed by the fastest engine this CPU has for the model and
// the length: from 16 bytes on, carry-less multiplication folding the input 256 or 16 bytes at
// a time where the CPU has it, the last n mod 16 bytes as a partial block (for CRC-32C the
// crc32 instruction below 256 bytes, and above where 512-bit folding is missing); the tables
// below 16 bytes and where nothing else serves. The catalogue CRCs run on it. SIMD code leaves
// the upper halves of the vector registers clean when it returns.
uint32_t CrcComputeFast(const CrcModel* model, const void* data, int32_t n);

// The same value as CrcCompute by the engine named over the whole input once it reaches the
// engine's size (16 bytes for 128-bit folding, 256 for 512-bit; the crc32 instruction takes
// any), else by the braided engine; the braided engine alone when this CPU lacks the engine or
// the model does not suit it. For tests and measurements of each engine.
uint32_t CrcComputeWith(CrcEngine engine, const CrcModel* model, const void* data, int32_t n);

// A process-wide list of models. count is 0 until the list is built and again after
// CrcModelsRelease; read it through CrcModelListCount, which orders the read after the fill.
struct CrcModelList {
  int32_t count;
  CrcModel* models;
};

// The models of width 8 (10, numbers 47 to 56), 16 (23, numbers 57 to 79) and 32 (9, numbers
// 80 to 88), in catalogue order. Each is built whole on the first catalogue CRC of its width
// (or CrcModelOf): the fill runs at most once, and no caller sees a list still being filled.
extern CrcModelList Crc8Models;
extern CrcModelList Crc16Models;
extern CrcModelList Crc32Models;

// The number of models in the list as it stands (0 for an empty list or null).
int32_t CrcModelListCount(const CrcModelList* list);

// The model behind catalogue number id (47 to 88), building its list when it is empty; null
// for any other number or when the list's memory cannot be had (reported).
const CrcModel* CrcModelOf(HashId id);

// Empties the three lists and gives their memory back. For the module's shut-down, when no
// other thread uses the catalogue; a later catalogue CRC builds its list again.
void CrcModelsRelease();

// ---------------------------------------------------------------------------------------------
// CRC catalogue, numbers 47 to 88: 0 for a null address or n <= 0, else the model's CRC.

uint32_t Crc8(const void* data, int32_t n);             // 47 CRC-8
uint32_t Crc8Cdma2000(const void* data, int32_t n);     // 48 CRC-8/CDMA2000
uint32_t Crc8Darc(const void* data, int32_t n);         // 49 CRC-8/DARC
uint32_t Crc8Dvbs2(const void* data, int32_t n);        // 50 CRC-8/DVB-S2
uint32_t Crc8Ebu(const void* data, int32_t n);          // 51 CRC-8/EBU
uint32_t Crc8Icode(const void* data, int32_t n);        // 52 CRC-8/I-CODE
uint32_t Crc8Itu(const void* data, int32_t n);          // 53 CRC-8/ITU
uint32_t Crc8Maxim(const void* data, int32_t n);        // 54 CRC-8/MAXIM
uint32_t Crc8Rohc(const void* data, int32_t n);         // 55 CRC-8/ROHC
uint32_t Crc8Wcdma(const void* data, int32_t n);        // 56 CRC-8/WCDMA
uint32_t Crc16CcittFalse(const void* data, int32_t n);  // 57 CRC-16/CCITT-FALSE
uint32_t Crc16Arc(const void* data, int32_t n);         // 58 CRC-16/ARC
uint32_t Crc16AugCcitt(const void* data, int32_t n);    // 59 CRC-16/AUG-CCITT
uint32_t Crc16Buypass(const void* data, int32_t n);     // 60 CRC-16/BUYPASS
uint32_t Crc16Cdma2000(const void* data, int32_t n);    // 61 CRC-16/CDMA2000
uint32_t Crc16Dds110(const void* data, int32_t n);      // 62 CRC-16/DDS-110
uint32_t Crc16DectR(const void* data, int32_t n);       // 63 CRC-16/DECT-R
uint32_t Crc16DectX(const void* data, int32_t n);       // 64 CRC-16/DECT-X
uint32_t Crc16Dnp(const void* data, int32_t n);         // 65 CRC-16/DNP
uint32_t Crc16En13757(const void* data, int32_t n);     // 66 CRC-16/EN-13757
uint32_t Crc16Genibus(const void* data, int32_t n);     // 67 CRC-16/GENIBUS
uint32_t Crc16Maxim(const void* data, int32_t n);       // 68 CRC-16/MAXIM
uint32_t Crc16Mcrf4xx(const void* data, int32_t n);     // 69 CRC-16/MCRF4XX
uint32_t Crc16Riello(const void* data, int32_t n);      // 70 CRC-16/RIELLO
uint32_t Crc16T10dif(const void* data, int32_t n);      // 71 CRC-16/T10-DIF
uint32_t Crc16Teledisk(const void* data, int32_t n);    // 72 CRC-16/TELEDISK
uint32_t Crc16Tms37157(const void* data, int32_t n);    // 73 CRC-16/TMS37157
uint32_t Crc16Usb(const void* data, int32_t n);         // 74 CRC-16/USB
uint32_t Crc16A(const void* data, int32_t n);           // 75 CRC-A
uint32_t Crc16Kermit(const void* data, int32_t n);      // 76 CRC-16/KERMIT
uint32_t Crc16Modbus(const void* data, int32_t n);      // 77 CRC-16/MODBUS
uint32_t Crc16X25(const void* data, int32_t n);         // 78 CRC-16/X-25
uint32_t Crc16Xmodem(const void* data, int32_t n);      // 79 CRC-16/XMODEM
uint32_t Crc32(const void* data, int32_t n);            // 80 CRC-32
uint32_t Crc32Bzip2(const void* data, int32_t n);       // 81 CRC-32/BZIP2
uint32_t Crc32C(const void* data, int32_t n);           // 82 CRC-32C
uint32_t Crc32D(const void* data, int32_t n);           // 83 CRC-32D
uint32_t Crc32Jamcrc(const void* data, int32_t n);      // 84 CRC-32/JAMCRC
uint32_t Crc32Mpeg2(const void* data, int32_t n);       // 85 CRC-32/MPEG-2
uint32_t Crc32Posix(const void* data, int32_t n);       // 86 CRC-32/POSIX
uint32_t Crc32Q(const void* data, int32_t n);           // 87 CRC-32Q
uint32_t Crc32Xfer(const void* data, int32_t n);        // 88 CRC-32/XFER

// ---------------------------------------------------------------------------------------------
// Protocol check values, numbers 89 to 93: 0 for a null address or n <= 0.

// 89: the Modbus LRC, the two's complement of the byte sum modulo 256.
uint32_t ModbusLrc(const void* data, int32_t n);
// 90: the Modbus CRC bit by bit (from 0xFFFF, right-shifting, 0xA001); equals Crc16Modbus on
// every non-empty input.
uint32_t ModbusCrc(const void* data, int32_t n);
// 91: the DCON checksum, the byte sum modulo 256.
uint32_t DCON(const void* data, int32_t n);
// 92: the HART longitudinal parity, the exclusive or of all bytes.
uint32_t HART(const void* data, int32_t n);
// 93: always 0.
uint32_t ZERO(const void* data, int32_t n);

// ---------------------------------------------------------------------------------------------
// The module's start-up (nothing to prepare: the lists build themselves on first use) and
// shut-down (CrcModelsRelease). A repeated start does nothing; only the matching last stop
// acts.

void HashStart();
void HashStop();

}  // namespace korvo
KORVO_API_END
