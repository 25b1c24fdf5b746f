// A growable list of 32-bit values, each paired with a 32-bit data word. Modelled on a string list: an
// optional sorted mode with a duplicates policy, binary search, a quicksort with a caller's comparison,
// change notifications and a small stream format (a 32-bit count, then the values; data words are not
// stored).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn {

class EIntListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TDuplicates : uint8_t { kIgnore = 0, kAccept = 1, kError = 2 };

class TIntList32 {
 public:
  using TNotifyEvent = std::function<void(TIntList32& sender)>;
  // Negative, 0 or positive as item i sorts before, with or after item j.
  using TCompare = std::function<int(const TIntList32& list, int i, int j)>;

  TIntList32() = default;
  ~TIntList32() = default;
  TIntList32(const TIntList32&) = delete;
  TIntList32& operator=(const TIntList32&) = delete;

  int Add(uint32_t value);
  int AddObject(uint32_t value, uint32_t data);
  uint32_t Get(int index) const;
  uint32_t GetObject(int index) const;
  void PutObject(int index, uint32_t data);
  int IndexOf(uint32_t value) const;
  // Binary search over a list kept in ascending order. `index` receives the first equal item or the
  // place where `value` would be inserted.
  bool Find(uint32_t value, int& index) const;
  void Exchange(int i, int j);
  void Clear();
  void Sort();
  void CustomSort(const TCompare& compare);

  void SaveToStream(std::ostream& stream) const;
  void SaveToFile(const std::string& file_name) const;
  void LoadFromStream(std::istream& stream);
  void LoadFromFile(const std::string& file_name);

  int Count() const { return static_cast<int>(items_.size()); }
  int Capacity() const { return capacity_; }
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted) { sorted_ = sorted; }
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 private:
  struct Item {
    uint32_t value;
    uint32_t data;
  };

  void Changed();
  void Changing();
  void CheckIndex(int index) const;
  void InsertItem(int index, uint32_t value);
  void Grow();
  void QuickSort(int left, int right, const TCompare& compare);

  std::vector<Item> items_;
  int capacity_ = 0;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::kIgnore;
};

}  // namespace vorn
