// PipeText, the endpoint's byte queue, against a std::string model over fuzzed sequences of
// operations. Lent bytes are overwritten as soon as the contract lets the caller change them
// (after Own or a change that copies), so a queue that still pointed at them would show it.
#include <algorithm>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/pipes/Korvo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  PipeText queue;
  std::string model;
  std::vector<std::unique_ptr<std::string>> lent;  // kept until the end; overwritten when free
  auto release_lent = [&lent] {
    for (auto& bytes : lent) std::fill(bytes->begin(), bytes->end(), 'Z');
  };
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    // Mostly short texts, now and then one past the copy helper's piece size.
    const size_t length = (op & 0x80) ? 2048 + in.Byte() * 17 : in.Byte() % 64;
    switch (op % 8) {
      case 0: {
        std::string bytes = in.Bytes(length);
        if (op & 0x40) bytes.resize(length, 'p');  // long runs without using up the input
        queue.Append(bytes);
        model += bytes;
        if (!bytes.empty()) release_lent();  // appending nothing changes nothing
        break;
      }
      case 1: {
        const std::string bytes = in.Bytes(length);
        queue.Prepend(bytes.data(), bytes.size());
        model.insert(0, bytes);
        if (!bytes.empty()) release_lent();
        break;
      }
      case 2: {
        std::string out(length, '\0');
        const size_t n = queue.TakeInto(out.data(), length);
        const size_t want = std::min(length, model.size());
        FuzzCheckEqual(static_cast<int64_t>(n), static_cast<int64_t>(want), "TakeInto count");
        FuzzCheckEqual(out.substr(0, n), model.substr(0, want), "TakeInto bytes");
        model.erase(0, want);
        break;
      }
      case 3:
        queue.Drop(length);
        model.erase(0, std::min(length, model.size()));
        break;
      case 4: {
        const std::string taken = queue.Take(length);
        FuzzCheckEqual(taken, model.substr(0, std::min(length, model.size())), "Take");
        model.erase(0, taken.size());
        release_lent();
        break;
      }
      case 5:
        queue.Clear();
        model.clear();
        release_lent();
        break;
      case 6: {
        lent.push_back(std::make_unique<std::string>(in.Bytes(length)));
        const std::string& bytes = *lent.back();
        queue.Lend(bytes.data(), bytes.size());
        model += bytes;
        break;
      }
      default:
        queue.Own();
        release_lent();
        break;
    }
    FuzzCheckEqual(queue.Length(), static_cast<int64_t>(model.size()), "Length");
    FuzzCheckEqual(queue.Str(), model, "content");
    FuzzCheck(queue.Empty() == model.empty(), "Empty");
    if (!model.empty()) FuzzCheck(*queue.Front() == model[0], "Front");
  }
  return 0;
}
