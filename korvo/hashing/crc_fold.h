// The carry-less-multiply engines of the CRC engine and the CPU query that picks them; the
// braided tables of crc.cpp finish what they leave. Inside the hashing module only.
//
// Each engine takes a model's 32-bit register as the braided engine keeps it (reflected: the
// low bits; otherwise moved to the top of the word), runs it over whole blocks of the input
// and gives the register back in the same form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvo/hashing/_hash.h"

namespace korvo {

// What this CPU and its operating system run; read once, on first use.
struct CrcCpu {
  bool carryless128;  // PCLMULQDQ with SSSE3 and SSE4.1
  bool carryless512;  // VPCLMULQDQ, AVX-512 F and BW, crc32; the OS saves the 512-bit registers
  bool crc32;         // the crc32 instruction of SSE4.2 (with PCLMULQDQ to join the chains)
};
// Read while the program's static objects are made; all false until then, so that a CRC
// computed by another static object's constructor takes the tables and gives the same value.
extern const CrcCpu CrcCpuFound;
inline const CrcCpu& CrcCpuFeatures() { return CrcCpuFound; }

// Works out the model's folding constants from its parameters (width 8 to 32).
void CrcFoldingInit(CrcFolding* folding, int32_t width, uint32_t poly, bool refin, bool refout);

// The register run over all n bytes at p, the last n mod 16 of them folded in as a partial
// block. Fold128 wants n >= 16, Fold512 n >= 256; each only on a CPU that has its
// instructions, and for a model whose folding is usable.
uint32_t CrcFold128(const CrcFolding* folding, bool reflected, uint32_t reg, const uint8_t* p,
                    size_t n);
uint32_t CrcFold512(const CrcFolding* folding, bool reflected, uint32_t reg, const uint8_t* p,
                    size_t n);

// The model's CRC of n >= 16 bytes (before the catalogue's xorout and mask, which it applies)
// by folding: 512-bit where the CPU has it and n >= 256, else 128-bit. Only on a CPU with
// carryless128 and for a model whose folding is usable.
uint32_t CrcFoldModel(const CrcModel* model, const uint8_t* p, size_t n);

// The reflected register run over n bytes by the crc32 instruction, for a model whose crc32c
// flag is set, on a CPU with crc32.
uint32_t CrcInstruction(const CrcFolding* folding, uint32_t reg, const uint8_t* p, size_t n);
// The model's CRC of n bytes (xorout and mask applied) by the crc32 instruction, under the same
// conditions.
uint32_t CrcInstructionModel(const CrcModel* model, const uint8_t* p, size_t n);

}  // namespace korvo
