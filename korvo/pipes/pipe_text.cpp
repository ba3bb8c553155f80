#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "korvo/pipes/Korvo.h"

namespace korvo {

namespace {

// On some processors a large copy runs at a fifteenth of its speed when the target sits 1 to
// 31 bytes ahead of the source modulo 4096 (the string instruction that copies large blocks
// stumbles over its own stores there); heap texts land at any such distance now and then.
// Copied in pieces small enough for the vector loop, such a copy keeps a third of the full
// speed; all others go whole.
constexpr size_t kPiece = 2048;

bool ShortDistance(const char* destination, const char* source) {
  const uintptr_t distance =
      (reinterpret_cast<uintptr_t>(destination) - reinterpret_cast<uintptr_t>(source)) & 4095;
  return distance - 1 < 31;
}

void CopyBytes(char* destination, const char* source, size_t count) {
  if (!ShortDistance(destination, source)) {
    std::memcpy(destination, source, count);
    return;
  }
  while (count > kPiece) {
    std::memcpy(destination, source, kPiece);
    destination += kPiece;
    source += kPiece;
    count -= kPiece;
  }
  std::memcpy(destination, source, count);
}

}  // namespace

// Lent bytes are the whole content: the queue's own storage is empty meanwhile.
bool PipeText::Consistent() const {
  return head_ <= data_.size() &&
         (lent_ == nullptr ? lent_size_ == 0 : lent_size_ > 0 && data_.empty() && head_ == 0);
}

void PipeText::Own() {
  assert(Consistent());
  if (lent_ == nullptr) return;
  data_.assign(lent_, lent_size_);
  head_ = 0;
  lent_ = nullptr;
  lent_size_ = 0;
}

void PipeText::Lend(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  if (!Empty()) {
    Append(bytes, count);
    return;
  }
  data_.clear();
  head_ = 0;
  lent_ = bytes;
  lent_size_ = count;
}

void PipeText::Append(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  Own();
  if (head_ == data_.size()) {
    // Everything was taken: start again at the front instead of growing behind a dead head.
    data_.clear();
    head_ = 0;
  }
  if (head_ > 0 && data_.size() + count > data_.capacity()) {
    // The string must grow, which moves the bytes anyway: drop the taken ones first, so that
    // only waiting bytes move, and only when the room runs out.
    data_.erase(0, head_);
    head_ = 0;
  }
  size_t old = data_.size();
  if (data_.capacity() - old < count) data_.reserve(std::max(old + count, 2 * data_.capacity()));
  if (!ShortDistance(data_.data() + old, bytes)) {
    data_.append(bytes, count);
    return;
  }
  // In pieces, as CopyBytes does; appended rather than copied over a grown string, so that the
  // new room is not first filled with zeros.
  for (; count > kPiece; bytes += kPiece, count -= kPiece) data_.append(bytes, kPiece);
  data_.append(bytes, count);
}

char* PipeText::Room(size_t count) {
  Own();
  if (head_ == data_.size()) {
    data_.clear();
    head_ = 0;
  }
  room_at_ = data_.size();
  // Grows as Append does, by doubling, so that a text filled chunk by chunk moves rarely.
  if (data_.capacity() - room_at_ < count)
    data_.reserve(std::max(room_at_ + count, 2 * data_.capacity()));
#ifdef __cpp_lib_string_resize_and_overwrite
  // The room is for the system to write into, and Commit keeps only what it wrote: filling it
  // with zeros first would cost as much as a copy of every chunk.
  data_.resize_and_overwrite(room_at_ + count, [](char*, size_t size) { return size; });
#else
  data_.resize(room_at_ + count);
#endif
  return &data_[room_at_];
}

void PipeText::Commit(size_t count) {
  assert(room_at_ <= data_.size() && "Commit follows its Room");
  data_.resize(room_at_ + std::min(count, data_.size() - room_at_));
}

void PipeText::Prepend(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  Own();
  if (head_ >= count) {
    // The usual case: the bytes were just taken from here, so their room is still in front.
    head_ -= count;
    CopyBytes(&data_[head_], bytes, count);
  } else {
    data_.insert(head_, bytes, count);
  }
}

size_t PipeText::TakeInto(char* destination, size_t count) {
  if (destination == nullptr) return 0;
  if (lent_ != nullptr) {
    size_t n = std::min(count, lent_size_);
    CopyBytes(destination, lent_, n);
    lent_ += n;
    lent_size_ -= n;
    if (lent_size_ == 0) lent_ = nullptr;
    assert(Consistent());
    return n;
  }
  size_t n = std::min(count, data_.size() - head_);
  if (n == 0) return 0;
  CopyBytes(destination, data_.data() + head_, n);
  head_ += n;
  // Taken bytes stay until the text is empty or must grow (Append): a long text going out in
  // chunks is never moved for the chunks taken from its front.
  if (head_ == data_.size()) {
    data_.clear();
    head_ = 0;
  }
  return n;
}

void PipeText::Drop(size_t count) {
  assert(Consistent());
  if (lent_ != nullptr) {
    size_t n = std::min(count, lent_size_);
    lent_ += n;
    lent_size_ -= n;
    if (lent_size_ == 0) lent_ = nullptr;
    return;
  }
  head_ += std::min(count, data_.size() - head_);
  if (head_ == data_.size()) {
    data_.clear();
    head_ = 0;
  }
}

std::string PipeText::Take(size_t count) {
  Own();
  size_t n = std::min(count, data_.size() - head_);
  if (n == 0) return std::string();
  if (head_ == 0 && n == data_.size()) {
    std::string all;
    all.swap(data_);
    return all;
  }
  std::string part(n, '\0');
  TakeInto(&part[0], n);
  return part;
}

void PipeText::Clear() {
  std::string().swap(data_);
  head_ = 0;
  lent_ = nullptr;
  lent_size_ = 0;
}

}  // namespace korvo
