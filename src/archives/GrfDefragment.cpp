#include "archives/GrfDefragment.h"

#include <zlib.h>

#include "archives/ArchiveError.h"

namespace vorn {
namespace {

// Length of what the zlib stream inflates to, or -1 when it is damaged, incomplete or too long to record.
int64_t InflatedLength(const std::string& packed) {
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) throw ArchiveError("decompression error: out of memory");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  static thread_local unsigned char scratch[256 * 1024];
  int status = Z_OK;
  while (status == Z_OK && stream.total_out <= INT32_MAX) {
    stream.next_out = scratch;
    stream.avail_out = sizeof scratch;
    status = inflate(&stream, Z_NO_FLUSH);
  }
  int64_t length = static_cast<int64_t>(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END && length <= INT32_MAX ? length : -1;
}

std::string FolderOf(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

}  // namespace

int DefragmentGrf(std::unique_ptr<TGrf>& target, const std::string& path,
                  const std::function<void()>& entry_copied) {
  if (target->Modified) return kGrfUnsaved;
  GrfStorage& storage = target->Storage();
  const std::string copy_path = FolderOf(path) + "tmp_defrag.dat";
  storage.Remove(copy_path);
  storage.Remove(GrfJournal::PathFor(copy_path));
  {
    TGrf copy(true, storage);
    copy.CreateEmpty(copy_path);
    std::string packed;
    for (const TLeaf* leaf : target->Leaves()) {
      if (target->ExtractPacked(leaf, packed) != kGrfOk) continue;
      packed.resize(static_cast<size_t>(leaf->PackedSize));  // uncoded entries come with their padding
      int64_t real_size = InflatedLength(packed);
      if (real_size < 0) continue;
      copy.AddPacked(leaf->Name, packed, static_cast<int32_t>(real_size));
      if (entry_copied) entry_copied();
    }
    copy.Save();
  }
  target.reset();  // the file must be closed to be replaced
  bool replaced = storage.Rename(copy_path, path);
  target = std::make_unique<TGrf>(true, storage);
  int result = target->Open(path);
  if (!replaced) throw ArchiveError("cannot replace " + path + " with its defragmented copy");
  return result;
}

}  // namespace vorn
