// Texts written in the system's ANSI code page, brought into the UTF-8 every other part of the program uses.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `text`, read in the ANSI code page, as UTF-8. Windows uses the system's code page; elsewhere, where no
// such page exists, Windows-1252, the page of the Western European systems most settings are written on.
std::string AnsiToUtf8(std::string_view text);

}  // namespace vorn
