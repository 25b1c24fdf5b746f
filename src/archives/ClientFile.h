// Deleting a file of the game client on behalf of a patch.
#pragma once

#include <string>
#include <vector>

#include "platform/Storage.h"

namespace vorn {

// Deletes `client_dir` + `name` unless the name begins with ".", leaves the directory, or names one of the
// files a patch may never delete ("data.grf", "sdata.grf", "setup.exe", "sakray.exe", in any letter
// case) or one of the `kept` files. Every failure (a missing file, access denied) is ignored.
void DeleteClientFile(const std::string& client_dir, const std::string& name,
                      const std::vector<std::string>& kept = {}, Storage& storage = Storage::System());

}  // namespace vorn
