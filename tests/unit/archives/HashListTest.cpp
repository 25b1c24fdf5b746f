/*
 * Checks a hash table of named leaves through its public calls, mostly against hand-worked values.
 * A name's bucket hash modulo the bucket count picks a chain, and new leaves go to the head of
 * that chain, so lookups and walks meet the newest first. Walk collects the names from a whole
 * traversal and also compares cursor order with range order, which lets the order, removal and
 * clearing tests rely on one helper. The leaf pointers returned by Add are kept and compared
 * directly, so the tests can tell which of several similar or equal names was found.
 */
#include "archives/HashList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Returns the names in cursor order. The range loop must give the same sequence, but a mismatch is
// only recorded as a test failure and the cursor's order is still returned.
std::vector<std::string> Walk(const THashList& list) {
  std::vector<std::string> names;
  THashCursor cursor;
  list.ResetCursor(cursor);
  while (TLeaf* leaf = list.NextLeaf(cursor)) names.emplace_back(leaf->Name);
  std::vector<std::string> ranged;
  for (const TLeaf* leaf : list) ranged.emplace_back(leaf->Name);
  EXPECT_EQ(ranged, names) << "the range walks like the cursor";
  return names;
}

TEST(HashListTest, HashesMatchWorkedValues) {
  struct Case {
    std::string name;
    uint32_t bucket_hash;
    uint32_t check_hash;
  };
  // Worked by hand, "abc" grows by a shift of four bits and an added byte each time: 0x61, then
  // 0x610 + 0x62 = 0x672, then 0x6720 + 0x63 = 0x6783. The empty name shows the starting values of
  // both hashes.
  for (const Case& c :
       std::vector<Case>{{"", 0, 0xAAAAAAAAu}, {"abc", 0x6783, 0xE5C645BEu}, {"a", 0x61, 0xEAAAAA9Eu}}) {
    EXPECT_EQ(THashList::BucketHash(c.name), c.bucket_hash) << c.name;
    EXPECT_EQ(THashList::CheckHash(c.name), c.check_hash) << c.name;
  }
  // Both hashes stop at the first zero byte.
  EXPECT_EQ(THashList::CheckHash(std::string("abc\0def", 7)), 0xE5C645BEu);
  // The high nibble folds back: a long name keeps the hash below 2^28.
  EXPECT_LT(THashList::BucketHash("data\\texture\\some\\rather\\long\\folder\\name.bmp"), 0x10000000u);
}

TEST(HashListTest, BucketIndexIsHashModuloBucketCount) {
  // 0x6783 is 26499, which is already below 65535 and stays as it is; with 512 buckets, 26499 - 51
  // * 512 leaves 387.
  for (auto [buckets, expected] : std::vector<std::pair<uint16_t, uint32_t>>{{65535, 26499}, {512, 387}}) {
    THashList list(buckets);
    list.Add("abc");
    THashCursor cursor;
    ASSERT_NE(list.NextLeaf(cursor), nullptr);
    // After NextLeaf returns a leaf, the cursor still names the bucket that leaf was found in.
    EXPECT_EQ(cursor.Bucket, expected);
  }
}

// Letter case and the kind of slash are part of a name here, so three spellings of one path are
// three separate leaves.
TEST(HashListTest, FindsExactNamesOnly) {
  THashList list(65535);
  TLeaf* lower = list.Add("data\\a.bmp");
  TLeaf* upper = list.Add("DATA\\A.BMP");
  TLeaf* slash = list.Add("data/a.bmp");
  TLeaf* empty = list.Add("");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Find("data\\a.bmp"), lower);
  EXPECT_EQ(list.Find("DATA\\A.BMP"), upper);
  EXPECT_EQ(list.Find("data/a.bmp"), slash);
  EXPECT_EQ(list.Find(""), empty);
  EXPECT_EQ(list.Find("data\\a.bm"), nullptr);
  // The twelve bytes are the stored ten-character name, a zero and an "x". Both hashes stop at the
  // zero and so equal those of the stored name, yet the lookup must still miss.
  EXPECT_EQ(list.Find(std::string("data\\a.bmp\0x", 12)), nullptr);
  THashCursor cursor;
  EXPECT_EQ(list.NextLeaf(cursor), empty) << "the empty name lives in bucket 0";
  list.Delete("");
  EXPECT_EQ(list.Find(""), nullptr);
  EXPECT_EQ(list.Count(), 3);
}

TEST(HashListTest, NewLeavesAreZeroFilledEvenWhenReused) {
  THashList list(16);
  TLeaf* leaf = list.Add("x");
  // Nonzero values go in first so that a record handed out again after Remove would show them if
  // Add did not reset every field.
  leaf->StoredSize = leaf->PackedSize = leaf->RealSize = 7;
  leaf->Offset = 9;
  leaf->Flags = 1;
  list.Remove(leaf);
  TLeaf* again = list.Add("y");
  EXPECT_EQ(again->StoredSize, 0u);
  EXPECT_EQ(again->PackedSize, 0);
  EXPECT_EQ(again->RealSize, 0);
  EXPECT_EQ(again->Offset, 0u);
  EXPECT_EQ(again->Flags, 0);
  EXPECT_EQ(again->Name, "y");
}

TEST(HashListTest, DuplicateNamesHideEachOther) {
  THashList list(65535);
  TLeaf* first = list.Add("same");
  TLeaf* second = list.Add("same");
  EXPECT_EQ(list.Count(), 2);
  // The later of two equal names is the one found. Each Delete takes away just that one, which
  // brings the earlier leaf back into view, and deleting a name that is gone changes nothing.
  EXPECT_EQ(list.Find("same"), second);
  EXPECT_EQ(Walk(list), (std::vector<std::string>{"same", "same"}));
  THashCursor cursor;
  EXPECT_EQ(list.NextLeaf(cursor), second);
  EXPECT_EQ(list.NextLeaf(cursor), first);
  list.Delete("same");
  EXPECT_EQ(list.Find("same"), first);
  list.Delete("same");
  EXPECT_EQ(list.Find("same"), nullptr);
  EXPECT_EQ(list.Count(), 0);
  list.Delete("same");
  EXPECT_EQ(list.Count(), 0);
}

TEST(HashListTest, RemovingAnyLeafOfAChainKeepsTheOthersLinked) {
  for (const char* removed : {"c", "b", "a"}) {  // head, middle, last of the chain c -> b -> a
    // With a single bucket every hash modulo 1 is 0, so all three names are forced into one chain.
    THashList list(1);
    for (const char* name : {"a", "b", "c"}) list.Add(name);
    list.Remove(list.Find(removed));
    std::vector<std::string> expected;
    for (const char* name : {"c", "b", "a"})
      if (std::string(name) != removed) expected.push_back(name);
    EXPECT_EQ(Walk(list), expected) << removed;
    // Two leaves remain, and expected lists them from the head. Checking Prev and Next on both
    // catches a link that still points at the removed leaf, which a forward walk alone could miss
    // for Prev.
    TLeaf* head = list.Find(expected[0]);
    TLeaf* tail = list.Find(expected[1]);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(head->Prev, nullptr);
    EXPECT_EQ(head->Next, tail);
    EXPECT_EQ(tail->Prev, head);
    EXPECT_EQ(tail->Next, nullptr);
    EXPECT_EQ(list.Count(), 2);
  }
}

TEST(HashListTest, WalkVisitsBucketsUpwardAndNewestFirstInsideOne) {
  // One bucket gives a single long chain, seven give several long ones, and 65535 is the largest
  // count a uint16_t holds and leaves many buckets empty for the walk to step over.
  for (uint16_t buckets : {uint16_t{1}, uint16_t{7}, uint16_t{65535}}) {
    THashList list(buckets);
    struct Entry {
      std::string name;
      uint32_t bucket;
      int order;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 3000; ++i) {
      // The modulo makes every name occur twice: entries 0 and 1500 share a name and therefore a
      // bucket, and 1500 has to come out first.
      std::string name = "data\\texture\\" + std::to_string(i % 1500) + ".bmp";
      list.Add(name);
      entries.push_back({name, THashList::BucketHash(name) % buckets, i});
    }
    // Sorts into the order the walk should give: lower bucket first, then higher insertion number
    // first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.bucket != b.bucket ? a.bucket < b.bucket : a.order > b.order;
    });
    std::vector<std::string> expected;
    for (const Entry& e : entries) expected.push_back(e.name);
    EXPECT_EQ(Walk(list), expected) << buckets << " buckets";
  }
}

TEST(HashListTest, FinishedWalksStayFinished) {
  THashList empty(65535);
  THashCursor cursor;
  EXPECT_EQ(empty.NextLeaf(cursor), nullptr);
  EXPECT_EQ(empty.NextLeaf(cursor), nullptr);

  THashList list(65535);
  list.Add("last");
  // The cursor has already run to the end of the empty list, so it must be reset before it can
  // walk another one.
  list.ResetCursor(cursor);
  EXPECT_NE(list.NextLeaf(cursor), nullptr);
  EXPECT_EQ(list.NextLeaf(cursor), nullptr);
  EXPECT_EQ(list.NextLeaf(cursor), nullptr);
}

TEST(HashListTest, ClearForgetsEverything) {
  THashList list(512);
  // Clearing a list that never held a leaf must work too.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  for (int i = 0; i < 5000; ++i) list.Add("name" + std::to_string(i));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find("name1"), nullptr);
  EXPECT_TRUE(Walk(list).empty());
  // The list stays usable after Clear, and a walk shows only what was added since.
  list.Add("fresh");
  EXPECT_EQ(Walk(list), std::vector<std::string>{"fresh"});
}

}  // namespace
}  // namespace vorn
