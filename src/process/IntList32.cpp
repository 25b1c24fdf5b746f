/*
 * Keeps a list of 32-bit values, each with a data word, either in insertion order or sorted. Add
 * asks Find for the place in a sorted list, and InsertItem puts the value there. Insertions, data
 * changes, sorts and the clearing of a filled list are bracketed by Changing and Changed, which
 * call the owner's handlers if set. The stream form is a little-endian count followed by the
 * values; the data words are not saved, so loaded items have data 0.
 */
#include "process/IntList32.h"

#include <sstream>
#include <utility>

#include "platform/File.h"

namespace vorn {
namespace {

constexpr char kIndexError[] = "List index Error";
constexpr char kDuplicateError[] = "Cannot add integer because if already exists";
constexpr char kReadError[] = "Stream read error";

void WriteWord(std::ostream& stream, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  stream.write(bytes, 4);
}

bool ReadWord(std::istream& stream, uint32_t& value) {
  unsigned char bytes[4];
  if (!stream.read(reinterpret_cast<char*>(bytes), 4)) return false;
  value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

}  // namespace

int TIntList32::Add(uint32_t value) {
  int index = Count();
  // Find also sets index when it returns false: to the place that keeps the order. In an unsorted
  // list it is not called, and index stays at the end.
  if (sorted_ && Find(value, index)) {
    if (duplicates_ == TDuplicates::kIgnore) return index;
    if (duplicates_ == TDuplicates::kError) throw EIntListError(kDuplicateError);
  }
  InsertItem(index, value);
  return index;
}

int TIntList32::AddObject(uint32_t value, uint32_t data) {
  int index = Add(value);
  // When Add ignored a duplicate, index is that of the existing item, whose data is replaced here.
  // For a new item the change handlers run twice, once for the insertion and once for the data.
  PutObject(index, data);
  return index;
}

uint32_t TIntList32::Get(int index) const {
  CheckIndex(index);
  return items_[index].value;
}

uint32_t TIntList32::GetObject(int index) const {
  CheckIndex(index);
  return items_[index].data;
}

void TIntList32::PutObject(int index, uint32_t data) {
  CheckIndex(index);
  Changing();
  items_[index].data = data;
  Changed();
}

int TIntList32::IndexOf(uint32_t value) const {
  if (sorted_) {
    int index;
    return Find(value, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    if (items_[i].value == value) return i;
  }
  return -1;
}

// Binary search; the list must be in ascending order. Without a match, index is where the value
// belongs: 25 in 10, 20, 30 gives 2.
bool TIntList32::Find(uint32_t value, int& index) const {
  bool found = false;
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (items_[mid].value < value) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (items_[mid].value == value) {
        found = true;
        // Where duplicates are accepted, the search goes on to the left and ends at the first of
        // the equal items: 5 in 3, 5, 5, 5 gives index 1. Otherwise a match is unique, and lo =
        // mid, now above hi, ends the loop.
        if (duplicates_ != TDuplicates::kAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TIntList32::Exchange(int i, int j) {
  CheckIndex(i);
  CheckIndex(j);
  std::swap(items_[i], items_[j]);
}

void TIntList32::Clear() {
  if (items_.empty()) return;
  Changing();
  // Swapping with an empty vector releases the memory, which clear() would keep; capacity_ goes
  // back to 0 to match.
  std::vector<Item>().swap(items_);
  capacity_ = 0;
  Changed();
}

void TIntList32::Sort() {
  CustomSort([](const TIntList32& list, int i, int j) {
    uint32_t a = list.items_[i].value;
    uint32_t b = list.items_[j].value;
    return a < b ? -1 : (a > b ? 1 : 0);
  });
}

void TIntList32::CustomSort(const TCompare& compare) {
  // A list marked sorted is left alone, whatever compare says: another order would break the
  // binary search in Find.
  if (sorted_ || Count() < 2) return;
  Changing();
  QuickSort(0, Count() - 1, compare);
  Changed();
}

void TIntList32::SaveToStream(std::ostream& stream) const {
  WriteWord(stream, static_cast<uint32_t>(Count()));
  for (const Item& item : items_) WriteWord(stream, item.value);
}

void TIntList32::SaveToFile(const std::string& file_name) const {
  std::ostringstream stream;
  SaveToStream(stream);
  std::string error;
  auto file = File::Open(file_name, FileMode::kCreate, &error);
  if (!file) throw EIntListError("Cannot create file " + file_name + ": " + error);
  const std::string bytes = stream.str();
  if (!file->Write(bytes.data(), bytes.size())) throw EIntListError("Cannot write file " + file_name);
}

void TIntList32::LoadFromStream(std::istream& stream) {
  // The old values go before the first read, so a stream that ends early leaves just the values
  // added until then.
  Clear();
  uint32_t count;
  if (!ReadWord(stream, count)) throw EIntListError(kReadError);
  // The count comes from outside: values are added as they arrive, never reserved up front, and a stream
  // that ends early is an error rather than a list padded with made-up values.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value;
    if (!ReadWord(stream, value)) throw EIntListError(kReadError);
    // Goes through Add, so a sorted list places each value and applies its duplicate rule; it can
    // end up with fewer than count items.
    Add(value);
  }
}

void TIntList32::LoadFromFile(const std::string& file_name) {
  std::string error;
  auto file = File::Open(file_name, FileMode::kRead, &error);
  if (!file) throw EIntListError("Cannot open file " + file_name + ": " + error);
  std::string bytes;
  // The whole file is read before the list is touched, so a file that cannot be opened or read
  // leaves the old values in place.
  if (!file->ReadAll(bytes)) throw EIntListError(kReadError);
  std::istringstream stream(bytes);
  LoadFromStream(stream);
}

void TIntList32::Changed() {
  if (OnChange) OnChange(*this);
}

void TIntList32::Changing() {
  if (OnChanging) OnChanging(*this);
}

void TIntList32::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EIntListError(kIndexError);
}

void TIntList32::InsertItem(int index, uint32_t value) {
  Changing();
  if (Count() == capacity_) Grow();
  items_.insert(items_.begin() + index, Item{value, 0});
  Changed();
}

void TIntList32::Grow() {
  // From 0 the capacity runs 4, 8, 12, 28, 44, 60, 76, 95: small fixed steps first, then a quarter
  // at a time.
  int delta = capacity_ > 64 ? capacity_ / 4 : (capacity_ > 8 ? 16 : 4);
  capacity_ += delta;
  items_.reserve(static_cast<size_t>(capacity_));
}

// Quicksort that tracks the pivot by index across exchanges; recurses on the left part, loops on the right.
void TIntList32::QuickSort(int left, int right, const TCompare& compare) {
  int i;
  do {
    i = left;
    int j = right;
    // The pivot is an index because compare takes positions, not values.
    int pivot = (left + right) / 2;
    do {
      while (compare(*this, i, pivot) < 0) ++i;
      while (compare(*this, j, pivot) > 0) --j;
      if (i <= j) {
        std::swap(items_[i], items_[j]);
        // The exchange may have moved the pivot item, so its index follows it. With 3, 1, 2 the
        // pivot is index 1; exchanging 0 and 1 gives 1, 3, 2, and the pivot becomes 0.
        if (pivot == i) {
          pivot = j;
        } else if (pivot == j) {
          pivot = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSort(left, j, compare);
    left = i;
  } while (i < right);
}

}  // namespace vorn
