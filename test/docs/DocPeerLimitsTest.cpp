// The documents' table of the sizes QALM holds is the table the code measures peers' values
// against (kSipPeerLimits): row for row, in its order.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sip/SipCom/SipPeerLimit.h"

namespace {

// The words must match the document's letter for letter, since lineOf puts them into the row that
// the test compares. A changed phrase here needs the same change in docs/OPERATIONS.md.
const char *measureWords(SipPeerMeasure m) {
  switch (m) {
    case SipPeerMeasure::text:
      return "the first value, without the blanks around it";
    case SipPeerMeasure::tag:
      return "its tag parameter";
    case SipPeerMeasure::count:
      return "how many values";
    case SipPeerMeasure::entry:
      return "each value, without the blanks around it";
    case SipPeerMeasure::entryHost:
      return "each value's URI's host as written, the longest";
    case SipPeerMeasure::list:
      return "the values joined by \", \"";
    case SipPeerMeasure::allWithNul:
      return "all values as kept, one octet more each";
    case SipPeerMeasure::user:
      return "the URI's user (a tel URI's number)";
    case SipPeerMeasure::canonical:
      return "the URI's scheme, user info and host";
    case SipPeerMeasure::canonicalPort:
      return "the URI's scheme, user info, host and port";
    case SipPeerMeasure::param:
      return "the parameter's value, between its quotes as written";
    case SipPeerMeasure::authUser:
      return "the username, between its quotes as written";
    case SipPeerMeasure::displayName:
      return "the display name, inside its quotes or its words";
    case SipPeerMeasure::userInfo:
      return "the URI's user info as written";
    case SipPeerMeasure::host:
      return "the URI's host as written";
    case SipPeerMeasure::uri:
      return "the URI as written, inside its <>";
  }
  // Reached only by a value that no case names; the row then has nothing after the colon.
  return "";
}

// The order of the names table, not of the bits in paths, sets the order of the words: final
// response and request together give "request, final response". A bit without an entry is dropped
// silently, and zero gives an empty cell.
std::string pathWords(uint32_t paths) {
  static const struct {
    uint32_t mBit;
    const char *mName;
  } names[] = {{sipPeerPath_Request, "request"},         {sipPeerPath_InDialog, "in-dialog"},
               {sipPeerPath_Register, "REGISTER"},       {sipPeerPath_Subscribe, "SUBSCRIBE"},
               {sipPeerPath_Notify, "NOTIFY"},           {sipPeerPath_Provisional, "1xx"},
               {sipPeerPath_Final, "final response"}};
  std::string out;
  for (const auto &n : names)
    if (paths & n.mBit) out += (out.empty() ? "" : ", ") + std::string(n.mName);
  return out;
}

// The document's line of a row.
std::string lineOf(const SipPeerLimit &r) {
  // mPhrase is itself the format and takes mMax as its argument, so its conversion has to fit
  // mMax's type; the compiler can't check that here. A phrase over 95 characters is cut, and the
  // cut text is what the document gets compared with.
  char phrase[96];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(phrase, sizeof(phrase), r.mPhrase, r.mMax);
#pragma GCC diagnostic pop
  // A count is a plain number, so its limit goes without the unit "octets".
  const bool count = r.mMeasure == SipPeerMeasure::count;
  return "| `" + std::string(r.mRecord) + "` " + r.mField + " | " + std::to_string(r.mSize) +
         " | " + std::to_string(r.mMax) + (count ? "" : " octets") + " | " + r.mHeader +
         (r.mParam != nullptr ? std::string(" ") + r.mParam : "") + ": " +
         (r.mMeasure == SipPeerMeasure::param && std::string(r.mHeader) == "Contact"
              ? "the header parameter's value after each value's URI, the longest, between its "
                "quotes as written"
              : measureWords(r.mMeasure)) +
         " | " + pathWords(r.mPaths) + " | " + phrase + " |";
}

TEST(DocPeerLimits, OperationsListsTheTableRowForRow) {
  std::ifstream in(std::string(QALM_SOURCE_DIR) + "/docs/OPERATIONS.md");
  ASSERT_TRUE(in);
  std::vector<std::string> doc;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line.rfind("| record and field | size |", 0) == 0) {
      inTable = true;
      continue;
    }
    // Lines before the table are skipped here, so the break below can't fire until the header has
    // been seen.
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    // The first line that isn't a table row ends the reading, so tables further down are not taken
    // in.
    if (line.empty() || line[0] != '|') break;
    doc.push_back(line);
  }
  // Joined into one text, a missing, extra, reordered or reworded row fails alike, and the message
  // prints the whole table as the document should have it.
  std::string want;
  for (const SipPeerLimit &r : kSipPeerLimits) want += lineOf(r) + "\n";
  std::string got;
  for (const auto &l : doc) got += l + "\n";
  EXPECT_EQ(got, want) << "docs/OPERATIONS.md's table of limits, as the code has it:\n" << want;
}

}  // namespace
