#include <algorithm>
#include <cstring>

#include "pipes/Korvo.h"

namespace korvo {

void PipeText::Append(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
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
  data_.append(bytes, count);
}

void PipeText::Prepend(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  if (head_ >= count) {
    // The usual case: the bytes were just taken from here, so their room is still in front.
    head_ -= count;
    std::memmove(&data_[head_], bytes, count);
  } else {
    data_.insert(head_, bytes, count);
  }
}

size_t PipeText::TakeInto(char* destination, size_t count) {
  size_t n = std::min(count, data_.size() - head_);
  if (n == 0 || destination == nullptr) return 0;
  std::memcpy(destination, data_.data() + head_, n);
  head_ += n;
  // Taken bytes stay until the text is empty or must grow (Append): a long text going out in
  // chunks is never moved for the chunks taken from its front.
  if (head_ == data_.size()) {
    data_.clear();
    head_ = 0;
  }
  return n;
}

std::string PipeText::Take(size_t count) {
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
}

}  // namespace korvo
