// The core file: the operator's remote switchboard, downloaded at the start of every run. It says whether
// patching is allowed, which sums the patcher and the game executable must have and where replacements
// are, where the patch list is, which extra client files must be current, and when to offer defragmenting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "startup/MemIni.h"
#include "startup/Options.h"

namespace vorn {

// An extra client file of [Stars]; one with an empty field is not checked.
struct TStar {
  std::string Sum;   // CRC-32 as 8 hexadecimal digits, any letter case
  std::string Name;  // relative to the game directory
  std::string Path;  // patch archive bringing the file, relative to file_url or a full address
};
using TStars = std::vector<TStar>;

class TCoreOptions : public TMemIni {
 public:
  // Parses the downloaded core file and reads it; a non-empty [Main] file_url replaces local.file_url
  // for the rest of the run (local.IsFtp keeps the protocol of the local value), and when [Main] names
  // file_url or any of file_url2 ... file_url9, those it names replace local.file_url_mirrors.
  TCoreOptions(std::string_view core_text, TOptions& local);

  // [Main]
  bool allow = true;
  std::string policy_msg;
  bool Force_Start = false;  // checked before allow: the run ends at once as a success

  // [Patch]
  std::string ClientSum;
  std::string PatcherSum;
  std::string ClientURL;
  std::string PatcherURL;
  std::string ClientPath;
  std::string PatcherPath;
  std::string PatchList;

  // [Stars]
  uint8_t clients = 0;
  // [Misc]
  uint8_t FragmentLimit = 50;  // percent of fragmentation from which defragmenting is offered

  TStars Stars;  // entry N - 1 from client<N>_sum, client<N>_Name and client<N>_Path
};

}  // namespace vorn
