/*
 * Tests the hash catalogue from three sides: lookup by number, the content and order of the table,
 * and the start and stop counting around the CRC model lists. The table tests only read constant
 * data. The last test works on process-wide state, building the 32-bit model list through a real
 * CRC call and watching its count to see when the models are released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "korvo/hashing/_hash.h"

namespace korvo {
namespace {

TEST(HashCatalogue, HashByIdCoversExactlyTheNumbers0To93) {
  EXPECT_EQ(HashById(-1), nullptr);
  EXPECT_EQ(HashById(94), nullptr);
  EXPECT_EQ(HashById(INT32_MIN), nullptr);
  EXPECT_EQ(HashById(INT32_MAX), nullptr);
  // The numbers picked here are the ends of the catalogue and places on either side of a change of
  // family, such as 46 and 47, where a shifted row would show.
  EXPECT_EQ(HashById(0), &RS);
  EXPECT_EQ(HashById(93), &ZERO);
  EXPECT_EQ(HashById(46), &Murmur2);
  EXPECT_EQ(HashById(47), &Crc8);
  EXPECT_EQ(HashById(80), &Crc32);
  EXPECT_EQ(HashById(90), &ModbusCrc);
  for (HashId id = kHashIdFirst; id <= kHashIdLast; ++id) {
    // A table with too few rows would end in null functions, which this catches.
    EXPECT_NE(HashById(id), nullptr);
    EXPECT_EQ(HashById(id), HashCatalogue[id].function);
  }
}

TEST(HashCatalogue, IdentifiersInNumberOrder) {
  // Each piece but the last ends in a space, because adjacent literals are joined with nothing
  // between them.
  const char* expected =
      "RS RS_W2 RS_W4 SDBM SDBM_W2 SDBM_W4 SDBM_ASM SDBM_SHF ROT13 ROT13_ASM LY FNV FNV0 FNV1 "
      "FNV1A JENKINS AP ALSHA1 ALSHA2 MURMUR3 MURMUR3_ASM BKDR131 BKDR31 BKDR1313 BKDR13131 "
      "BKDR131313 DJB DJB_SHF JS LUA H37 TDH17 TDPJW PJW PJW32 ELF DEK BP LOSER JCL GOULBURN "
      "ONEATTIME SBOX CRAP8 CRAPWOW SUPERFAST Murmur2 Crc8 Crc8Cdma2000 Crc8Darc Crc8Dvbs2 "
      "Crc8Ebu Crc8Icode Crc8Itu Crc8Maxim Crc8Rohc Crc8Wcdma Crc16CcittFalse Crc16Arc "
      "Crc16AugCcitt Crc16Buypass Crc16Cdma2000 Crc16Dds110 Crc16DectR Crc16DectX Crc16Dnp "
      "Crc16En13757 Crc16Genibus Crc16Maxim Crc16Mcrf4xx Crc16Riello Crc16T10dif Crc16Teledisk "
      "Crc16Tms37157 Crc16Usb Crc16A Crc16Kermit Crc16Modbus Crc16X25 Crc16Xmodem Crc32 "
      "Crc32Bzip2 Crc32C Crc32D Crc32Jamcrc Crc32Mpeg2 Crc32Posix Crc32Q Crc32Xfer ModbusLrc "
      "ModbusCrc DCON HART ZERO";
  std::string joined;
  for (const HashCatalogueEntry& entry : HashCatalogue) {
    // The separator goes before each name except the first, so the text has no trailing space to
    // upset the comparison.
    if (!joined.empty()) joined += ' ';
    joined += entry.id;
  }
  EXPECT_EQ(joined, expected);
}

// Every row is its own function: a pasted row would show up as a repeated address.
TEST(HashCatalogue, EveryRowHasItsOwnFunction) {
  // Entries that give equal values, such as SDBM and SDBM_ASM, must still have different
  // addresses, so a linker set to merge identical functions could make this fail.
  std::set<HashFunction> functions;
  for (const HashCatalogueEntry& entry : HashCatalogue) functions.insert(entry.function);
  EXPECT_EQ(functions.size(), static_cast<size_t>(kHashCount));
}

TEST(HashCatalogue, OnlyTheLastOfNestedStopsReleasesTheModels) {
  HashStart();
  HashStart();
  // One byte is enough to have all nine 32-bit models built.
  Crc32("1", 1);
  ASSERT_EQ(CrcModelListCount(&Crc32Models), 9);
  HashStop();
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 9);
  HashStop();
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 0);
  // A stray stop changes nothing, and the next pair still works.
  HashStop();
  // If the stray stop had taken the count below zero, this start would not count as the first and
  // the stop after it would not release the rebuilt list.
  HashStart();
  Crc32("1", 1);
  HashStop();
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 0);
}

}  // namespace
}  // namespace korvo
