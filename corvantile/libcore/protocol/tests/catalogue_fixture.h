// Reads tests/data/operations.txt, the hand-written wire catalogue of the command interface,
// so the protocol tests can hold the generated proxy and dispatcher against a list that was
// not produced from the operation table itself.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libbase/drx_types.h"

namespace drx_test {

enum class WireKind { kU32, kU64, kText, kRecord };

struct WireItem {
  std::string name;
  WireKind kind;
};

struct CatalogueRow {
  std::string name;
  bool open = false;  // answered before a login
  u32 permission = 0; // the permission bit beside the login; 0 for none
  bool ownAdds = false;  // the add right passes the dispatcher too (DRX_OP_OWN_ADDS)
  std::vector<WireItem> request;
  std::vector<WireItem> reply;
};

inline std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "A:u32 B:text C:record" or "-"; false on an item it does not know.
inline bool ParseItems(const std::string& text, std::vector<WireItem>* items) {
  if (text == "-") return true;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t colon = word.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string kind = word.substr(colon + 1);
    WireItem item{word.substr(0, colon), WireKind::kU32};
    if (kind == "u64") {
      item.kind = WireKind::kU64;
    } else if (kind == "text") {
      item.kind = WireKind::kText;
    } else if (kind == "record") {
      item.kind = WireKind::kRecord;
    } else if (kind != "u32") {
      return false;
    }
    items->push_back(item);
  }
  return true;
}

// The rows in file order; an empty list when the file is missing or a row does not parse
// (the error says which).
inline std::vector<CatalogueRow> LoadCatalogue(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return {};
  }
  std::vector<CatalogueRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '|')) columns.push_back(Trim(cell));
    CatalogueRow row;
    bool good = columns.size() == 4 && !columns[0].empty();
    if (good) {
      row.name = columns[0];
      if (columns[1] == "open") {
        row.open = true;
      } else if (columns[1] != "login") {
        // "<bit> own-adds": the add right passes the dispatcher too (DRX_OP_OWN_ADDS).
        const std::string ownAdds = " own-adds";
        if (columns[1].size() > ownAdds.size() &&
            columns[1].compare(columns[1].size() - ownAdds.size(), ownAdds.size(), ownAdds) == 0) {
          row.ownAdds = true;
          columns[1].resize(columns[1].size() - ownAdds.size());
        }
        row.permission = static_cast<u32>(std::strtoul(columns[1].c_str(), nullptr, 10));
        good = row.permission != 0 && (row.permission & (row.permission - 1)) == 0;
      }
      good = good && ParseItems(columns[2], &row.request) && ParseItems(columns[3], &row.reply);
    }
    if (!good) {
      *error = "bad catalogue row: " + line;
      return {};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace drx_test
