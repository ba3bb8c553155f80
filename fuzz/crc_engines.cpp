// Every CRC engine this CPU runs, and the catalogue's choice among them, against the byte
// engine. The input picks a catalogue model or makes one of its own (any width 8 to 32, any
// polynomial, start and direction), then where in a 64-byte line the bytes start; the rest is
// the bytes, which end exactly at the end of their heap block, where a read past them leaves it.
#include <memory>

#include "fuzz/fuzz_input.h"
#include "korvo/hashing/_hash.h"

namespace korvo {
namespace {

const CrcEngine kEngines[] = {CrcEngine::kBraided, CrcEngine::kCarryless128,
                              CrcEngine::kCarryless512, CrcEngine::kCrc32Instruction};

CrcModel own_model;

const CrcModel* PickModel(FuzzInput& in) {
  const uint8_t pick = in.Byte();
  if (pick < 128) return CrcModelOf(47 + pick % 42);
  const int32_t width = 8 + in.Byte() % 25;
  const uint32_t poly = in.U32(), init = in.U32(), xorout = in.U32();
  // Mostly a model of one direction, as every published one is; now and then one whose input
  // and result reflection differ, which only the tables compute.
  const bool refin = (pick & 1) != 0;
  const bool refout = (pick & 0x7E) == 0x7E ? !refin : refin;
  CrcModelInit(&own_model, "fuzzed", width, poly, init, refin, refout, xorout, 0);
  return &own_model;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const CrcModel* model = PickModel(in);
  if (model == nullptr) return 0;
  const size_t offset = in.Byte() % 64;
  const std::string bytes = in.Rest();
  std::unique_ptr<uint8_t[]> block(new uint8_t[offset + bytes.size()]);
  uint8_t* start = block.get() + offset;
  std::memcpy(start, bytes.data(), bytes.size());
  const int32_t n = static_cast<int32_t>(bytes.size());
  const uint32_t want = CrcCompute(model, start, n);
  for (CrcEngine engine : kEngines)
    FuzzCheckEqual(CrcComputeWith(engine, model, start, n), want, "an engine's CRC");
  FuzzCheckEqual(CrcComputeFast(model, start, n), want, "CrcComputeFast");
  return 0;
}
