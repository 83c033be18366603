// The rows of the documents' parameter tables: a Markdown table whose header starts
// "| parameter | default |", "| shared-memory key | default |" or "| semaphore key | default |"
// names in its first column, in backquotes, the system parameters or keys of that kind, and gives
// their defaults in the second.
#pragma once

#include <cctype>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/Scfg/ScfgParamList.h"

struct DocParamRow {
  std::string mFile;
  int mLine = 0;
  ScfgParamKind mKind = scfgParamKind_value;
  std::vector<std::string> mNames;
  std::string mDefault;  // the default column as written, trimmed
};

inline std::string docTrim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The cells of a table line ("| a | b |" gives a and b).
inline std::vector<std::string> docCells(const std::string &line) {
  std::vector<std::string> cells;
  size_t at = line.find('|');
  while (at != std::string::npos) {
    size_t next = line.find('|', at + 1);
    if (next == std::string::npos) break;
    cells.push_back(docTrim(line.substr(at + 1, next - at - 1)));
    at = next;
  }
  return cells;
}

// Every parameter-table row of one document; false when it cannot be read.
inline bool docParamRows(const std::string &path, const std::string &shown,
                         std::vector<DocParamRow> *rows) {
  std::ifstream in(path);
  if (!in) return false;
  static const std::regex kName("`([A-Z][A-Z0-9_]*)`");
  std::string line;
  int n = 0;
  bool inTable = false;
  ScfgParamKind kind = scfgParamKind_value;
  while (std::getline(in, line)) {
    n++;
    if (line.empty() || line[0] != '|') {
      inTable = false;
      continue;
    }
    std::vector<std::string> cells = docCells(line);
    if (cells.size() < 2) continue;
    if (cells[1] == "default") {
      inTable = true;
      if (cells[0] == "parameter")
        kind = scfgParamKind_value;
      else if (cells[0] == "shared-memory key")
        kind = scfgParamKind_shmKey;
      else if (cells[0] == "semaphore key")
        kind = scfgParamKind_semKey;
      else
        inTable = false;
      continue;
    }
    if (!inTable || cells[0].compare(0, 3, "---") == 0) continue;
    DocParamRow r;
    r.mFile = shown;
    r.mLine = n;
    r.mKind = kind;
    r.mDefault = cells[1];
    for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), kName), end; it != end; ++it)
      r.mNames.push_back((*it)[1]);
    rows->push_back(r);
  }
  return true;
}
