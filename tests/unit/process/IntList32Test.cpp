/*
 * Pins how TIntList32 stores unsigned 32-bit values together with a data word for each. The tests
 * fill a list, unsorted or in sorted mode, and read it back by index. They cover index errors,
 * capacity growth, sorting, change notifications and the binary stream format. Refused operations
 * are expected to raise EIntListError, whose wording is compared where callers may see it.
 */
#include "process/IntList32.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/TempDir.h"

namespace vorn {
namespace {

std::vector<uint32_t> Values(const TIntList32& list) {
  std::vector<uint32_t> values;
  for (int i = 0; i < list.Count(); ++i) values.push_back(list.Get(i));
  return values;
}

// An exception of another type is not caught here and fails the calling test, so only
// EIntListError with exactly this text passes.
void ExpectIndexError(const std::function<void()>& operation) {
  try {
    operation();
    ADD_FAILURE() << "no error raised";
  } catch (const EIntListError& error) {
    EXPECT_STREQ(error.what(), "List index Error");
  }
}

TEST(IntList32, UnsortedListKeepsOrderAndDuplicates) {
  TIntList32 list;
  for (uint32_t value : {42u, 7u, 42u, 0xFFFFFFFFu}) list.Add(value);
  EXPECT_EQ(Values(list), (std::vector<uint32_t>{42, 7, 42, 0xFFFFFFFF}));
  EXPECT_EQ(list.IndexOf(42), 0);
  EXPECT_EQ(list.IndexOf(0xFFFFFFFF), 3);
  EXPECT_EQ(list.IndexOf(8), -1);
  EXPECT_EQ(list.GetObject(1), 0u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(IntList32, IndexesOutsideTheListRaise) {
  TIntList32 list;
  list.Add(1);
  ExpectIndexError([&] { list.Get(1); });
  ExpectIndexError([&] { list.Get(-1); });
  ExpectIndexError([&] { list.PutObject(1, 5); });
  ExpectIndexError([&] { list.Exchange(0, 1); });
}

TEST(IntList32, CapacityGrowsByTheListRule) {
  TIntList32 list;
  std::vector<int> capacities;
  // From 12 the list grows by 16 to 28, and from 76 by 76 / 4 = 19 to 95. The 119th value no
  // longer fits into 118 and brings 147, so 120 rounds reach the last step.
  for (int i = 0; i < 120; ++i) {
    list.Add(static_cast<uint32_t>(i));
    if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
  }
  // +4 up to 8, +16 up to 64, then a quarter.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147}));
}

TEST(IntList32, SortedModeFollowsTheDuplicatesPolicy) {
  struct Case {
    TDuplicates policy;
    std::vector<uint32_t> expected;
  };
  for (const Case& test : {Case{TDuplicates::kIgnore, {1, 5, 9, 0xFFFFFFFF}},
                           Case{TDuplicates::kAccept, {1, 5, 5, 9, 0xFFFFFFFF}}}) {
    TIntList32 list;
    list.SetSorted(true);
    list.SetDuplicates(test.policy);
    for (uint32_t value : {9u, 0xFFFFFFFFu, 5u, 1u}) list.Add(value);
    // Both policies answer 1: kIgnore gives the index of the 5 already there, kAccept the index at
    // which the second 5 went in.
    EXPECT_EQ(list.Add(5), 1);
    EXPECT_EQ(Values(list), test.expected);
    EXPECT_EQ(list.IndexOf(5), 1);
    EXPECT_EQ(list.IndexOf(6), -1);
  }
  TIntList32 strict;
  strict.SetSorted(true);
  strict.SetDuplicates(TDuplicates::kError);
  strict.Add(3);
  strict.Add(1);
  try {
    strict.Add(3);
    ADD_FAILURE() << "no error raised";
  } catch (const EIntListError& error) {
    EXPECT_STREQ(error.what(), "Cannot add integer because if already exists");
  }
  EXPECT_EQ(Values(strict), (std::vector<uint32_t>{1, 3}));
}

TEST(IntList32, SortComparesUnsignedAndKeepsDataWithValues) {
  TIntList32 list;
  const std::vector<uint32_t> input = {30, 0xFFFFFFFF, 1, 0x80000000, 7, 7, 0, 19, 2, 25, 11, 4};
  // 0x80000000 and 0xFFFFFFFF would be negative as signed numbers and come first, but must end up
  // last. Each data word is computed from its value, so a pair torn apart by the sort is noticed.
  for (uint32_t value : input) list.AddObject(value, value ^ 0xABCD);
  list.Sort();
  std::vector<uint32_t> expected = input;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Values(list), expected);
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.GetObject(i), list.Get(i) ^ 0xABCD);

  // The callback gets indexes, not values. It compares twice instead of subtracting, because an
  // unsigned difference would wrap.
  list.CustomSort([](const TIntList32& l, int i, int j) {
    return l.Get(i) > l.Get(j) ? -1 : (l.Get(i) < l.Get(j) ? 1 : 0);
  });
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Values(list), expected);
}

TEST(IntList32, NotifiesAroundEveryChange) {
  TIntList32 list;
  std::string events;
  // A capital C means that the list still held values when the change was announced, which shows
  // that OnChanging runs before the change.
  list.OnChanging = [&](TIntList32& sender) { events += sender.Count() == 0 ? "c" : "C"; };
  list.OnChange = [&](TIntList32&) { events += "d"; };
  list.AddObject(2, 9);  // insertion, then the data word
  list.Exchange(0, 0);   // no notification
  list.Clear();
  list.Clear();  // nothing to clear, no notification
  EXPECT_EQ(events, "cdCdCd");
}

TEST(IntList32, StreamFormatRoundTrips) {
  TIntList32 list;
  for (uint32_t value : {1u, 0x01020304u, 0xFFFFFFFFu}) list.AddObject(value, 77);
  std::ostringstream out;
  list.SaveToStream(out);
  // The count comes first, then the values, each as four little-endian bytes: 4 + 3 * 4 = 16. The
  // length is given because the text contains zero bytes.
  EXPECT_EQ(out.str(), std::string("\3\0\0\0\1\0\0\0\4\3\2\1\xff\xff\xff\xff", 16));

  TempDir dir;
  list.SaveToFile(dir.Path("ids.bin"));
  EXPECT_EQ(dir.Read("ids.bin"), out.str());
  TIntList32 loaded;
  loaded.Add(99);
  loaded.LoadFromFile(dir.Path("ids.bin"));
  EXPECT_EQ(Values(loaded), Values(list));
  EXPECT_EQ(loaded.GetObject(2), 0u);  // data words are not stored
}

TEST(IntList32, LoadingShortOrEmptyStreams) {
  struct Case {
    std::string bytes;
    bool raises;
    std::vector<uint32_t> values;
  };
  const std::vector<Case> cases = {
      {std::string("\0\0\0\0", 4), false, {}},
      {std::string("\1\0\0", 3), true, {}},
      {"", true, {}},
      // More values announced than present: an error, keeping the complete values read so far.
      {std::string("\xff\xff\xff\xff\5\0\0\0\6\0", 10), true, {5}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.bytes));
    TIntList32 list;
    // This value must be gone even when loading fails, as the cases expect only what came from the
    // stream.
    list.Add(1234);
    std::istringstream in(test.bytes);
    if (test.raises) {
      EXPECT_THROW(list.LoadFromStream(in), EIntListError);
    } else {
      EXPECT_NO_THROW(list.LoadFromStream(in));
    }
    EXPECT_EQ(Values(list), test.values);
  }
}

}  // namespace
}  // namespace vorn
