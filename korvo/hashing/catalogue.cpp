// The numbered catalogue, lookup by number, and the module's start-up and shut-down.
#include "korvo/core/_alloc.h"
#include "korvo/hashing/_hash.h"

namespace korvo {

// A row's position is its catalogue number, since HashById indexes the table directly: RS is row
// 0, the 47 string hashes fill rows 0 to 46, and Crc8 therefore sits at 47. Inserting, removing or
// moving a row renumbers others and changes what a number kept in a setting selects. One row too
// many does not compile, but one too few does, leaving a last row of null pointers.
const HashCatalogueEntry HashCatalogue[kHashCount] = {
    {RS, "RS"},
    {RS_W2, "RS_W2"},
    {RS_W4, "RS_W4"},
    {SDBM, "SDBM"},
    {SDBM_W2, "SDBM_W2"},
    {SDBM_W4, "SDBM_W4"},
    {SDBM_ASM, "SDBM_ASM"},
    {SDBM_SHF, "SDBM_SHF"},
    {ROT13, "ROT13"},
    {ROT13_ASM, "ROT13_ASM"},
    {LY, "LY"},
    {FNV, "FNV"},
    {FNV0, "FNV0"},
    {FNV1, "FNV1"},
    {FNV1A, "FNV1A"},
    {JENKINS, "JENKINS"},
    {AP, "AP"},
    {ALSHA1, "ALSHA1"},
    {ALSHA2, "ALSHA2"},
    {MURMUR3, "MURMUR3"},
    {MURMUR3_ASM, "MURMUR3_ASM"},
    {BKDR131, "BKDR131"},
    {BKDR31, "BKDR31"},
    {BKDR1313, "BKDR1313"},
    {BKDR13131, "BKDR13131"},
    {BKDR131313, "BKDR131313"},
    {DJB, "DJB"},
    {DJB_SHF, "DJB_SHF"},
    {JS, "JS"},
    {LUA, "LUA"},
    {H37, "H37"},
    {TDH17, "TDH17"},
    {TDPJW, "TDPJW"},
    {PJW, "PJW"},
    {PJW32, "PJW32"},
    {ELF, "ELF"},
    {DEK, "DEK"},
    {BP, "BP"},
    {LOSER, "LOSER"},
    {JCL, "JCL"},
    {GOULBURN, "GOULBURN"},
    {ONEATTIME, "ONEATTIME"},
    {SBOX, "SBOX"},
    {CRAP8, "CRAP8"},
    {CRAPWOW, "CRAPWOW"},
    {SUPERFAST, "SUPERFAST"},
    {Murmur2, "Murmur2"},
    {Crc8, "Crc8"},
    {Crc8Cdma2000, "Crc8Cdma2000"},
    {Crc8Darc, "Crc8Darc"},
    {Crc8Dvbs2, "Crc8Dvbs2"},
    {Crc8Ebu, "Crc8Ebu"},
    {Crc8Icode, "Crc8Icode"},
    {Crc8Itu, "Crc8Itu"},
    {Crc8Maxim, "Crc8Maxim"},
    {Crc8Rohc, "Crc8Rohc"},
    {Crc8Wcdma, "Crc8Wcdma"},
    {Crc16CcittFalse, "Crc16CcittFalse"},
    {Crc16Arc, "Crc16Arc"},
    {Crc16AugCcitt, "Crc16AugCcitt"},
    {Crc16Buypass, "Crc16Buypass"},
    {Crc16Cdma2000, "Crc16Cdma2000"},
    {Crc16Dds110, "Crc16Dds110"},
    {Crc16DectR, "Crc16DectR"},
    {Crc16DectX, "Crc16DectX"},
    {Crc16Dnp, "Crc16Dnp"},
    {Crc16En13757, "Crc16En13757"},
    {Crc16Genibus, "Crc16Genibus"},
    {Crc16Maxim, "Crc16Maxim"},
    {Crc16Mcrf4xx, "Crc16Mcrf4xx"},
    {Crc16Riello, "Crc16Riello"},
    {Crc16T10dif, "Crc16T10dif"},
    {Crc16Teledisk, "Crc16Teledisk"},
    {Crc16Tms37157, "Crc16Tms37157"},
    {Crc16Usb, "Crc16Usb"},
    {Crc16A, "Crc16A"},
    {Crc16Kermit, "Crc16Kermit"},
    {Crc16Modbus, "Crc16Modbus"},
    {Crc16X25, "Crc16X25"},
    {Crc16Xmodem, "Crc16Xmodem"},
    {Crc32, "Crc32"},
    {Crc32Bzip2, "Crc32Bzip2"},
    {Crc32C, "Crc32C"},
    {Crc32D, "Crc32D"},
    {Crc32Jamcrc, "Crc32Jamcrc"},
    {Crc32Mpeg2, "Crc32Mpeg2"},
    {Crc32Posix, "Crc32Posix"},
    {Crc32Q, "Crc32Q"},
    {Crc32Xfer, "Crc32Xfer"},
    {ModbusLrc, "ModbusLrc"},
    {ModbusCrc, "ModbusCrc"},
    {DCON, "DCON"},
    {HART, "HART"},
    {ZERO, "ZERO"},
};

HashFunction HashById(HashId id) {
  // The number is signed and indexes the array unchecked below, so both ends are tested here: -1
  // and 94 give null, which a caller must test for before calling through the result.
  if (id < kHashIdFirst || id > kHashIdLast) return nullptr;
  return HashCatalogue[id].function;
}

namespace {

// Shared by HashStart and HashStop, so that nested users of the module count as one.
TStartCounter g_starts;

}  // namespace

// The result is not used because no work hangs on the first start; the call still matters, as
// HashStop relies on the count to recognise the last stop.
void HashStart() { FirstStart(&g_starts); }

void HashStop() {
  // With two starts, the first stop returns here and the second goes on to release.
  if (!LastStop(&g_starts)) return;
  // Pointers obtained earlier from CrcModelOf must not be used after this.
  CrcModelsRelease();
}

}  // namespace korvo
