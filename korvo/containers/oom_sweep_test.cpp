// The containers under every allocation failure of a realistic run: create, fill past growth,
// update existing entries, resize, free. A call that met a refused allocation gives its failure
// value and leaves the data as it was; the others work; every balance comes back.
#include "korvo/core/oom_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/containers/_dynar.h"
#include "korvo/containers/_fifo.h"
#include "korvo/containers/_hl.h"

namespace korvo {
namespace {

using testing::AllocationWatch;
using testing::SweepAllocations;

std::string Chunk(int i) { return std::string(static_cast<size_t>(5 + i * 7 % 23), 'a' + i % 26); }

TEST(ContainersSweep, Fifo) {
  const int32_t points = SweepAllocations([] {
    TFifo* fifo = nullptr;
    {
      const AllocationWatch watch;
      fifo = NewFifo(16, "sweep", 2);
      ASSERT_NE(fifo, nullptr);
      EXPECT_EQ(GetCapacity(fifo), watch.failed() ? 0 : 16);
    }
    std::string model;
    int64_t lost = 0;
    for (int i = 0; i < 24; ++i) {
      const std::string bytes = Chunk(i);
      const int32_t capacity = GetCapacity(fifo);
      const AllocationWatch watch;
      const int32_t written = Write(fifo, bytes.data(), static_cast<int32_t>(bytes.size()));
      if (written == static_cast<int32_t>(bytes.size())) {
        model += bytes;
      } else {
        EXPECT_EQ(written, 0);
        // Refused only when the ring had no room and could not grow.
        EXPECT_TRUE(watch.failed() || capacity == 0);
        EXPECT_EQ(GetCapacity(fifo), capacity);
        lost += static_cast<int64_t>(bytes.size());
      }
      EXPECT_EQ(GetCount(fifo), static_cast<int32_t>(model.size()));
      if (i % 5 == 4) {  // take some out now and then, so the ring wraps
        char out[9];
        const int32_t n = Read(fifo, out, sizeof out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
                  model.substr(0, static_cast<size_t>(n)));
        model.erase(0, static_cast<size_t>(n));
      }
    }
    EXPECT_EQ(GetLost(fifo), lost);
    {
      const int32_t capacity = GetCapacity(fifo);
      const AllocationWatch watch;
      Resize(fifo, capacity + 100);
      EXPECT_EQ(GetCapacity(fifo), watch.failed() ? capacity : capacity + 100);
    }
    EXPECT_EQ(ReadText(fifo, 1 << 20), model);  // the content survived every failure
    FreeFifo(&fifo);
  });
  RecordProperty("allocation_points", points);
  EXPECT_GT(points, 3);
}

class Item : public TMasterObject {};

TEST(ContainersSweep, ObjectStorage) {
  const int32_t points = SweepAllocations([] {
    TObjectStorage* storage = nullptr;
    {
      const AllocationWatch watch;
      storage = NewObjectStorage(true, 2, 4);
      ASSERT_NE(storage, nullptr);  // without its slots it is still a valid, empty storage
      EXPECT_EQ(GetCapacity(storage), watch.failed() ? 0 : 2);
    }
    std::vector<TMasterObject*> model;
    for (int i = 0; i < 30; ++i) {
      TMasterObject* item = NewObject<Item>();
      const uint32_t index = i % 3 == 0 ? 0 : GetCount(storage);
      const int32_t capacity = GetCapacity(storage);
      const AllocationWatch watch;
      InsertItem(storage, index, item);
      if (GetCount(storage) == model.size()) {
        // Not inserted: only when the growth failed and no slot was free; the item is ours.
        EXPECT_TRUE(watch.failed());
        EXPECT_EQ(capacity, static_cast<int32_t>(model.size()));
        EXPECT_EQ(GetCapacity(storage), capacity);
        SafeFree(&item);
      } else {
        // A growth that failed while a slot was still free leaves the capacity as it was.
        if (watch.failed()) {
          EXPECT_EQ(GetCapacity(storage), capacity);
        }
        model.insert(model.begin() + index, item);
      }
    }
    for (size_t i = 0; i < model.size(); ++i)
      EXPECT_EQ(GetItem(storage, static_cast<uint32_t>(i)), model[i]);
    DeleteItem(storage, 0);  // an owned object dies with its slot
    if (!model.empty()) model.erase(model.begin());
    {
      const int32_t capacity = GetCapacity(storage);
      const AllocationWatch watch;
      SetCapacity(storage, capacity + 10);
      EXPECT_EQ(GetCapacity(storage), watch.failed() ? capacity : capacity + 10);
    }
    EXPECT_EQ(GetCount(storage), model.size());
    for (size_t i = 0; i < model.size(); ++i)
      EXPECT_EQ(GetItem(storage, static_cast<uint32_t>(i)), model[i]);
    FreeObjectStorage(&storage);
  });
  RecordProperty("allocation_points", points);
  EXPECT_GT(points, 3);
}

struct Entry {
  int32_t tag = 0;
  int64_t value = 0;
  std::string text;
  TMasterObject* object = nullptr;
};

// The list's entries against the model, key by key.
void ExpectEntries(THashList* list, const std::vector<std::pair<std::string, Entry>>& model) {
  EXPECT_EQ(Count(list), static_cast<int32_t>(model.size()));
  for (const auto& [key, entry] : model) {
    const int32_t at = IndexOf(list, key);
    ASSERT_GE(at, 0) << key;
    const uint32_t i = static_cast<uint32_t>(at);
    EXPECT_EQ(TagAt(list, i), entry.tag) << key;
    EXPECT_EQ(ValueAt(list, i), entry.value) << key;
    EXPECT_EQ(TextAt(list, i), entry.text) << key;
    EXPECT_EQ(ObjectAt(list, i), entry.object) << key;
  }
}

TEST(ContainersSweep, HashList) {
  const int32_t points = SweepAllocations([] {
    THashList* list = NewHashList(false, nullptr);
    ASSERT_NE(list, nullptr);  // the list itself allocates nothing
    std::vector<std::pair<std::string, Entry>> model;
    auto find = [&model](const std::string& key) -> Entry* {
      for (auto& [k, e] : model)
        if (k == key) return &e;
      return nullptr;
    };
    // New keys past the array's first growth, then updates of existing ones, with and
    // without text, by Put and by the key setters.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 20; ++i) {
        const std::string key = "key" + std::to_string(i);
        Entry wanted;
        wanted.tag = round * 100 + i;
        wanted.value = i;
        wanted.text = i % 3 == 0 ? std::string() : "text " + std::to_string(round * 100 + i);
        wanted.object = NewObject<Item>();
        Entry* existing = find(key);
        const Entry before = existing != nullptr ? *existing : Entry();
        const AllocationWatch watch;
        const bool put =
            Put(list, key.c_str(), wanted.tag, wanted.value, wanted.text, wanted.object);
        EXPECT_EQ(put, !watch.failed()) << key;
        if (put) {
          if (existing != nullptr) {
            *existing = wanted;  // the old object died: the list owns its objects
          } else {
            model.emplace_back(key, wanted);
          }
        } else {
          SafeFree(&wanted.object);  // refused: still ours
          if (existing != nullptr) {
            EXPECT_EQ(existing->tag, before.tag);
          }
        }
      }
      ExpectEntries(list, model);
    }
    for (int i = 0; i < 20; i += 4) {
      const std::string key = "key" + std::to_string(i);
      Entry* existing = find(key);
      const std::string text = "set " + key;
      const AllocationWatch watch;
      SetTextOf(list, key, text);
      if (!watch.failed()) {
        if (existing != nullptr) {
          existing->text = text;
        } else {
          model.emplace_back(key, Entry{0, 0, text, nullptr});
        }
      }
      SetTagOf(list, key, 7);  // needs no memory for an existing key
      if (Entry* e = find(key)) e->tag = 7;
    }
    ExpectEntries(list, model);
    Delete(list, 0);
    model.clear();
    for (int32_t i = 0; i < Count(list); ++i) {
      Entry e{TagAt(list, static_cast<uint32_t>(i)), ValueAt(list, static_cast<uint32_t>(i)),
              TextAt(list, static_cast<uint32_t>(i)), ObjectAt(list, static_cast<uint32_t>(i))};
      model.emplace_back(std::string(KeyOf(BufferAt(&list->Buffers, static_cast<uint32_t>(i)))), e);
    }
    ExpectEntries(list, model);
    FreeHashList(&list);
  });
  RecordProperty("allocation_points", points);
  EXPECT_GT(points, 10);
}

}  // namespace
}  // namespace korvo
