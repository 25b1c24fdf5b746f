/*
 * Keeps named leaves in doubly linked bucket chains, with one hash choosing the bucket and a
 * second one compared before the name itself. New leaves go to the front of their chain, so a
 * lookup meets the latest of several equal names first. Leaves and name bytes come from blocks the
 * list owns and keep their addresses until Clear; a removed leaf is reused by a later Add, its
 * name bytes are not.
 */
#include "archives/HashList.h"

#include <cstring>
#include <stdexcept>

namespace vorn {
namespace {

constexpr size_t kLeavesPerBlock = 4096;
constexpr size_t kNameBlockSize = 256 * 1024;

// Both hashes in one pass over the name, up to its first zero byte.
struct NameHashes {
  uint32_t bucket;
  uint32_t check;
};

// Names that differ only after a zero byte get equal hashes; Find still tells them apart, as it
// compares whole names. For "ab" the bucket hash goes from 0x61 to 0x610 + 0x62 = 0x672, which is
// bucket 2 of 16.
NameHashes HashName(std::string_view name) {
  uint32_t bucket = 0;
  uint32_t check = 0xAAAAAAAAu;
  for (size_t i = 0; i < name.size(); ++i) {
    // A plain char may be signed; without the cast, bytes from 0x80 up would change both hashes.
    uint32_t c = static_cast<unsigned char>(name[i]);
    if (c == 0) break;
    bucket = (bucket << 4) + c;
    // The top four bits are folded into bits 4 to 7 and cleared, so the next shift loses nothing.
    uint32_t g = bucket & 0xF0000000u;
    if (g != 0) bucket ^= g >> 24;
    bucket &= ~g;
    if (i % 2 == 0)
      check ^= (check << 7) ^ c ^ (check >> 3);
    else
      check ^= ~((check << 11) ^ c ^ (check >> 5));
  }
  return {bucket, check};
}

}  // namespace

THashList::THashList(uint16_t bucket_count) : buckets_(bucket_count, nullptr) {
  if (bucket_count == 0) throw std::invalid_argument("a hash list needs at least one bucket");
}

uint32_t THashList::BucketHash(std::string_view name) {
  return HashName(name).bucket;
}
uint32_t THashList::CheckHash(std::string_view name) {
  return HashName(name).check;
}

TLeaf* THashList::AllocateLeaf() {
  TLeaf* leaf;
  if (free_leaves_ != nullptr) {
    leaf = free_leaves_;
    free_leaves_ = leaf->Next;
  } else {
    if (leaf_blocks_.empty() || leaves_used_in_block_ == kLeavesPerBlock) {
      leaf_blocks_.push_back(std::make_unique_for_overwrite<TLeaf[]>(kLeavesPerBlock));
      leaves_used_in_block_ = 0;
    }
    leaf = &leaf_blocks_.back()[leaves_used_in_block_++];
  }
  *leaf = TLeaf{};
  return leaf;
}

const char* THashList::StoreName(std::string_view name) {
  // The rest of the old block stays unused; a name above 256 KiB gets a block of its own size.
  if (name.size() > name_block_free_) {
    size_t size = std::max(kNameBlockSize, name.size());
    name_blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    name_cursor_ = name_blocks_.back().get();
    name_block_free_ = size;
  }
  char* stored = name_cursor_;
  if (!name.empty()) std::memcpy(stored, name.data(), name.size());
  name_cursor_ += name.size();
  name_block_free_ -= name.size();
  return stored;
}

TLeaf* THashList::Add(std::string_view name) {
  TLeaf* hidden;
  return AddHiding(name, hidden);
}

TLeaf* THashList::AddHiding(std::string_view name, TLeaf*& hidden) {
  const NameHashes hashes = HashName(name);
  TLeaf*& head = buckets_[hashes.bucket % buckets_.size()];
  hidden = nullptr;
  // Runs before the new leaf is linked in, or it would find that one.
  for (TLeaf* leaf = head; leaf != nullptr && hidden == nullptr; leaf = leaf->Next)
    if (leaf->Check == hashes.check && leaf->Name == name) hidden = leaf;
  TLeaf* leaf = AllocateLeaf();
  leaf->Name = std::string_view(StoreName(name), name.size());
  leaf->Next = head;
  leaf->Prev = nullptr;
  leaf->Check = hashes.check;
  if (head != nullptr) head->Prev = leaf;
  head = leaf;
  ++count_;
  return leaf;
}

TLeaf* THashList::Find(std::string_view name) const {
  const NameHashes hashes = HashName(name);
  for (TLeaf* leaf = buckets_[hashes.bucket % buckets_.size()]; leaf != nullptr; leaf = leaf->Next) {
    if (leaf->Check == hashes.check && leaf->Name == name) return leaf;
  }
  return nullptr;
}

void THashList::Delete(std::string_view name) {
  if (TLeaf* leaf = Find(name)) Remove(leaf);
}

// The bucket of a chain's head is found again from its name. Next then serves the free list, so a
// cursor standing on this leaf must move on first.
void THashList::Remove(TLeaf* leaf) {
  if (leaf->Prev != nullptr)
    leaf->Prev->Next = leaf->Next;
  else
    buckets_[BucketHash(leaf->Name) % buckets_.size()] = leaf->Next;
  if (leaf->Next != nullptr) leaf->Next->Prev = leaf->Prev;
  leaf->Next = free_leaves_;
  free_leaves_ = leaf;
  --count_;
}

void THashList::Clear() {
  std::fill(buckets_.begin(), buckets_.end(), nullptr);
  count_ = 0;
  leaf_blocks_.clear();
  leaves_used_in_block_ = 0;
  free_leaves_ = nullptr;
  name_blocks_.clear();
  name_block_free_ = 0;
  name_cursor_ = nullptr;
}

TLeaf* THashList::FirstLeafFrom(THashCursor& cursor, uint32_t bucket) const {
  for (; bucket < buckets_.size(); ++bucket) {
    if (buckets_[bucket] != nullptr) {
      cursor.Bucket = bucket;
      cursor.Leaf = buckets_[bucket];
      return cursor.Leaf;
    }
  }
  // A bucket past the end marks the walk as over; a null leaf with bucket 0 would start it again.
  cursor.Bucket = static_cast<uint32_t>(buckets_.size());
  cursor.Leaf = nullptr;
  return nullptr;
}

THashList::Iterator THashList::begin() const {
  Iterator first(this, nullptr);
  NextLeaf(first.cursor_);
  return first;
}

TLeaf* THashList::NextLeaf(THashCursor& cursor) const {
  if (cursor.Bucket >= buckets_.size()) return nullptr;
  if (cursor.Leaf == nullptr) return FirstLeafFrom(cursor, 0);
  if (cursor.Leaf->Next != nullptr) return cursor.Leaf = cursor.Leaf->Next;
  return FirstLeafFrom(cursor, cursor.Bucket + 1);
}

}  // namespace vorn
