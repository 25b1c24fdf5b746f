// INI texts from the appended block or a download: every reading the settings loaders make must stay
// within its bounds, whatever the text holds.
#include <cstdlib>
#include <string_view>

#include "startup/MemIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vorn::TMemIni ini(text);
  for (const std::string& name : ini.ReadSections()) {
    const vorn::TIniSection section(ini, name);
    for (const std::string& key : ini.ReadSection(name)) {
      ini.ReadString(name, key, "");
      section.LowerText(key);
      section.Boolean(key, false);
      const int32_t number = section.Integer(key, 7, -5, 1000);
      if (number < -5 || number > 1000) std::abort();
    }
    ini.ReadSectionValues(name);
  }
  // The value rules on the raw text, too: they see whatever follows "=" in a line.
  const int32_t number = vorn::IniInteger(text, 0, INT32_MIN, INT32_MAX);
  if (vorn::IniInteger(text, 0, 10, 20) != (number < 10 ? 10 : number > 20 ? 20 : number)) std::abort();
  vorn::IniBoolean(text, true);
  return 0;
}
