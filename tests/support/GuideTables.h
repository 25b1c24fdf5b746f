// The tables of the operators' guide, for tests that hold the guide to the code.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorn {

// One row of a table of the guide: its keys (the first cell may name several) and their defaults.
struct GuideRow {
  std::string section;  // "URL", "Skin", ..., as the heading above the table names it
  std::vector<std::string> keys, defaults;
  int line;
};

inline std::vector<std::string> SplitCell(const std::string& cell) {
  std::vector<std::string> parts;
  std::stringstream stream(cell);
  for (std::string part; std::getline(stream, part, ',');) {
    size_t first = part.find_first_not_of(" `"), last = part.find_last_not_of(" `");
    parts.push_back(first == std::string::npos ? "" : part.substr(first, last - first + 1));
  }
  return parts;
}

// The rows of the tables between the headings `from` and `to` of the guide.
inline std::vector<GuideRow> GuideRows(const std::string& from, const std::string& to) {
  std::ifstream guide(VORN_SOURCE_DIR "/docs/operators-guide.md");
  EXPECT_TRUE(guide) << "the guide is not at " VORN_SOURCE_DIR "/docs/operators-guide.md";
  std::vector<GuideRow> rows;
  std::string line, section;
  bool inside = false;
  for (int number = 1; std::getline(guide, line); ++number) {
    if (line.rfind(from, 0) == 0) inside = true;
    if (line.rfind(to, 0) == 0) inside = false;
    if (!inside) continue;
    if (line.rfind("### [", 0) == 0) section = line.substr(5, line.find(']') - 5);
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream stream(line.substr(1));
    for (std::string cell; std::getline(stream, cell, '|');) cells.push_back(cell);
    if (cells.size() < 2) continue;
    GuideRow row{section, SplitCell(cells[0]), {}, number};
    // A default in words ("empty (centred)") is one text, for every key of the row; a list of numbers is
    // one default per key.
    const std::string defaults = cells[1].substr(1, cells[1].size() - 2);
    row.defaults = row.keys.size() > 1 ? SplitCell(defaults) : std::vector<std::string>{defaults};
    if (row.defaults.size() == 1) row.defaults.resize(row.keys.size(), row.defaults[0]);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace vorn
