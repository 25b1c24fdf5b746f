// The in-memory directory of an open archive: a fixed-size hash table of leaves keyed by entry name.
// Archives write their directories back in the walk order of this table, so that order is part of the
// file formats' behaviour: buckets in ascending index, inside a bucket the most recently added leaf first.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vorn {

// One directory entry. The payload fields are zero when the leaf is created; the owning archive fills and
// interprets them.
struct TLeaf {
  TLeaf* Prev;  // previous leaf of the bucket chain, null for the head
  TLeaf* Next;  // next leaf of the chain, null for the last
  uint32_t Check;
  uint32_t StoredSize;
  int32_t PackedSize;
  int32_t RealSize;
  uint64_t Offset;  // absolute file position of the entry's data
  uint8_t Flags;
  uint8_t Marks;          // what the owning archive noted about the entry when it read it; never stored
  std::string_view Name;  // byte for byte as added; the bytes belong to the list
};

// Position of a walk over a THashList; value-initialised (or reset) before the first step.
struct THashCursor {
  uint32_t Bucket = 0;
  TLeaf* Leaf = nullptr;
};

class THashList {
 public:
  explicit THashList(uint16_t bucket_count);
  THashList(const THashList&) = delete;
  THashList& operator=(const THashList&) = delete;

  static uint32_t BucketHash(std::string_view name);
  static uint32_t CheckHash(std::string_view name);

  uint16_t BucketCount() const { return static_cast<uint16_t>(buckets_.size()); }
  int32_t Count() const { return count_; }

  // Adds a zero-filled leaf at the front of its bucket chain; an existing leaf of the same name is kept
  // and hidden by the new one.
  TLeaf* Add(std::string_view name);
  // Add, giving as well the leaf of that name the new one hides (still in the list), or null: one hashing of
  // the name where Find and Add would take two.
  TLeaf* AddHiding(std::string_view name, TLeaf*& hidden);
  // The most recently added leaf of exactly this name, or null.
  TLeaf* Find(std::string_view name) const;
  // Removes the leaf Find would return; nothing happens when the name is absent.
  void Delete(std::string_view name);
  // Unlinks and frees a leaf of this list.
  void Remove(TLeaf* leaf);
  void Clear();

  void ResetCursor(THashCursor& cursor) const { cursor = THashCursor{}; }
  // Advances the cursor; null once the walk is over (and on every later call).
  TLeaf* NextLeaf(THashCursor& cursor) const;

  // The walk as a range: for (TLeaf* leaf : list). The list must not change during the loop.
  class Iterator {
   public:
    Iterator(const THashList* list, TLeaf* leaf) : list_(list) { cursor_.Leaf = leaf; }
    TLeaf* operator*() const { return cursor_.Leaf; }
    Iterator& operator++() {
      list_->NextLeaf(cursor_);
      return *this;
    }
    bool operator==(const Iterator& other) const { return cursor_.Leaf == other.cursor_.Leaf; }

   private:
    friend class THashList;
    const THashList* list_;
    THashCursor cursor_;
  };
  Iterator begin() const;
  Iterator end() const { return Iterator(this, nullptr); }

 private:
  // Leaves and names live in large blocks; freed leaves are reused, names stay until Clear.
  TLeaf* AllocateLeaf();
  const char* StoreName(std::string_view name);
  TLeaf* FirstLeafFrom(THashCursor& cursor, uint32_t bucket) const;

  std::vector<TLeaf*> buckets_;
  int32_t count_ = 0;
  std::vector<std::unique_ptr<TLeaf[]>> leaf_blocks_;
  size_t leaves_used_in_block_ = 0;
  TLeaf* free_leaves_ = nullptr;  // chained through Next
  std::vector<std::unique_ptr<char[]>> name_blocks_;
  size_t name_block_free_ = 0;
  char* name_cursor_ = nullptr;
};

}  // namespace vorn
