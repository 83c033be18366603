// The message store: the header registry, messages by id (creation, round robin, growth,
// deletion, copy), raw header access and the factory that could not be built.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/Gen/GenTestAlloc.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgParser.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace sipmsgstoretest {

SipMsgHdrValue val(const char *s) { return {const_cast<char *>(s), (uint32_t)strlen(s)}; }
std::string str(const SipMsgHdrValue &v) { return std::string(v.mValue, v.mLength); }

SipMsgFactory *factory() { return SipMsgFactory::sGetInstance(); }

SipMsgHeaderKey *keyOf(const char *name) {
  SipMsgHeaderKey *k = nullptr;
  return sipMsgUtilHeaderToKey(factory()->mHeaderTable, name, &k) == sipRtn_OK ? k : nullptr;
}

// The values of a header by name, in order.
std::vector<std::string> values(SipMsgId id, const char *name) {
  unsigned n = 0;
  EXPECT_EQ(sipMsgGetHdrValueCount(id, name, &n), sipRtn_OK) << name;
  std::vector<std::string> out;
  for (unsigned i = 0; i < n; i++) {
    SipMsgHdrValue v = {};
    EXPECT_EQ(sipMsgGetHdrValue(id, name, &v, i), sipRtn_OK);
    EXPECT_EQ(v.mValue[v.mLength], '\0');
    out.push_back(str(v));
  }
  return out;
}

// The header names of a message in its output order.
std::vector<std::string> order(SipMsgId id) {
  SipMsg *m = nullptr;
  EXPECT_EQ(factory()->mFindMsg(id, &m), sipRtn_OK);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < m->mUsedHeaderNum; i++)
    out.push_back(m->mHeaderOf(m->mUsedHeader[i])->mHeader);
  return out;
}

using V = std::vector<std::string>;

// Ids are asserted as a fresh process hands them out (ctest runs each case alone).
#define NEED_FRESH() \
  if (!mFresh) GTEST_SKIP() << "ids are checked in a process of its own"

class SipMsgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFresh = SipMsgFactory::sFactory == nullptr;
    ASSERT_NE(factory(), nullptr);
    ASSERT_EQ(factory()->mIsValid, uTrue);
    ASSERT_EQ(sipMsgGetHoldNum(&mHold, nullptr), sipRtn_OK);
  }
  // Every case gives back what it created.
  void TearDown() override {
    unsigned hold = 0;
    EXPECT_EQ(sipMsgGetHoldNum(&hold, nullptr), sipRtn_OK);
    EXPECT_EQ(hold, mHold);
  }
  SipMsgId create() {
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
    return id;
  }
  bool mFresh = false;
  unsigned mHold = 0;
};

// ---------------------------------------------------------------------------------------------
// Header registry

TEST_F(SipMsgStoreTest, RegistryHoldsTheTypedAndBuiltInNames) {
  // Indices of the two built-in tables in row order; 0 where a typed header holds the name.
  const uint32_t k3261[kSipMsgBuiltInRows] = {
      23, 24, 25, 26, 27, 28, 12, 6,  29, 7,  30, 31, 32, 15, 16, 5, 20, 33, 14, 3,  34, 35, 36,
      37, 38, 39, 11, 13, 40, 9,  41, 42, 43, 8,  44, 45, 46, 47, 2, 48, 49, 4,  50, 10, 17};
  for (uint32_t i = 0; i < kSipMsgBuiltInRows; i++) {
    SipMsgHeaderKey *k = keyOf(g_3261Header[i].mName);
    ASSERT_NE(k, nullptr) << g_3261Header[i].mName;
    EXPECT_EQ(k->mIndex, k3261[i]) << g_3261Header[i].mName;
    SipMsgHeaderKey *e = keyOf(g_ExtHeader[i].mName);
    ASSERT_NE(e, nullptr) << g_ExtHeader[i].mName;
    uint32_t want = i < 6 ? 51 + i : i < 9 ? (i == 6 ? 18 : i == 7 ? 19 : 57) : 0;
    if (i == 9) want = 21;
    if (i >= 10) want = 58 + (i - 10);
    EXPECT_EQ(e->mIndex, want) << g_ExtHeader[i].mName;
  }
  EXPECT_EQ(keyOf("Feature-Caps")->mIndex, 92u);
  if (mFresh) {  // before any application registers a name
    EXPECT_EQ(factory()->mRegHeaderNum, 93u);
    // 22 typed full names, 9 compact ones, 70 from the two tables.
    EXPECT_EQ(factory()->mHeaderTable->mValues->mHoldBucket, 101u);
  }

  // Only-one, mandatory, comma-list and multi-line options as registered.
  struct Row {
    const char *name;
    uint32_t index;
    Boolean mValue, mHeader, mandatory, onlyOne;
  } rows[] = {
      {"StartLine", 1, uFalse, uFalse, uTrue, uTrue},
      {"To", 2, uFalse, uFalse, uTrue, uTrue},
      {"t", 2, uFalse, uFalse, uTrue, uTrue},
      {"Via", 4, uTrue, uTrue, uFalse, uFalse},      // its row says MHV: the typed key holds
      {"Call-ID", 6, uFalse, uFalse, uTrue, uTrue},  // its row says M only
      {"m", 7, uTrue, uTrue, uTrue, uFalse},
      {"Event", 18, uFalse, uFalse, uFalse, uTrue},
      {"o", 18, uFalse, uFalse, uFalse, uTrue},
      {"event", 22, uFalse, uFalse, uFalse, uTrue},
      {"O", 22, uFalse, uFalse, uFalse, uTrue},
      {"Reason", 21, uTrue, uTrue, uFalse, uFalse},
      {"Accept", 23, uTrue, uTrue, uFalse, uFalse},
      {"Max-Forwards", 35, uFalse, uFalse, uTrue, uTrue},
      {"Content-Encoding", 31, uTrue, uTrue, uFalse, uFalse},
      {"P-Trc-Info", 86, uTrue, uFalse, uFalse, uFalse},
      {"Diversion", 64, uFalse, uTrue, uFalse, uFalse},
  };
  for (const Row &r : rows) {
    SipMsgHeaderKey *k = keyOf(r.name);
    ASSERT_NE(k, nullptr) << r.name;
    EXPECT_EQ(k->mIndex, r.index) << r.name;
    EXPECT_EQ(k->mIsMValue, r.mValue) << r.name;
    EXPECT_EQ(k->mIsMHeader, r.mHeader) << r.name;
    EXPECT_EQ(k->mIsMandatory, r.mandatory) << r.name;
    EXPECT_EQ(k->mIsOnlyOne, r.onlyOne) << r.name;
  }
  // Of the 70 names from the two tables only Max-Forwards is mandatory.
  int mandatory = 0;
  for (const SipMsgHeaderRow *t : {g_3261Header, g_ExtHeader})
    for (uint32_t i = 0; i < kSipMsgBuiltInRows; i++) {
      SipMsgHeaderKey *k = keyOf(t[i].mName);
      if (k->mIndex >= sipMsgPDU_Max && k->mIsMandatory) mandatory++;
    }
  EXPECT_EQ(mandatory, 1);

  // Full and compact names share the index but not the trie value.
  EXPECT_NE(keyOf("To")->mTrieID, keyOf("t")->mTrieID);
  SipMsgHeaderKey *stored = nullptr;
  void *v = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(factory()->mHeaderTable->mFind(keyOf("t")->mTrieID, &v, &len), uTrue);
  stored = static_cast<SipMsgHeaderKey *>(v);
  EXPECT_EQ(stored, keyOf("t"));
}

// Names read in turn, some of them remembered in one place of the name memory (Contact,
// Timestamp and P-Charging-Vector share one), each reach their own key every time.
TEST_F(SipMsgStoreTest, NamesReadInTurnKeepTheirOwnKeys) {
  const char *const names[] = {"Contact",  "P-Charging-Vector",     "Timestamp",
                               "Path",     "P-Access-Network-Info", "Contact",
                               "Timestamp"};
  std::vector<uint32_t> trieIds;
  for (const char *n : names) {
    void *v = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(factory()->mHeaderTable->mFind(n, static_cast<uint32_t>(strlen(n)), &v, &len), uTrue)
        << n;
    trieIds.push_back(static_cast<SipMsgHeaderKey *>(v)->mTrieID);
  }
  for (int round = 0; round < 3; round++)
    for (size_t i = 0; i < std::size(names); i++) {
      SipMsgHeaderKey *k = keyOf(names[i]);
      ASSERT_NE(k, nullptr) << names[i];
      EXPECT_EQ(k->mTrieID, trieIds[i]) << names[i] << " round " << round;
    }
}

TEST_F(SipMsgStoreTest, NamesMatchWholeAndWithoutCase) {
  for (const char *name : {"NULL", "Via ", "Vi", "", "Expires-X", "q", "toto"}) {
    SipMsgHeaderKey *k = nullptr;
    EXPECT_EQ(sipMsgUtilHeaderToKey(factory()->mHeaderTable, name, &k), sipRtn_BadArg) << name;
  }
  // Any case of a name, and the compact letters of either case (RFC 3261 7.3.1), reach the
  // header's own key; "O" stays the header "event" it was registered for.
  const struct {
    const char *mName, *mAs;
  } same[] = {{"to", "To"},
              {"TO", "To"},
              {"call-id", "Call-ID"},
              {"I", "Call-ID"},
              {"MaX-fOrWaRdS", "Max-Forwards"},
              {"k", "Supported"},
              {"K", "Supported"},
              {"L", "Content-Length"},
              {"x", "Session-Expires"},
              {"EVENT", "Event"},
              {"O", "event"},
              {"u", "Allow-Events"}};
  for (const auto &c : same) {
    SipMsgHeaderKey *k = nullptr;
    ASSERT_EQ(sipMsgUtilHeaderToKey(factory()->mHeaderTable, c.mName, &k), sipRtn_OK) << c.mName;
    EXPECT_EQ(k->mIndex, keyOf(c.mAs)->mIndex) << c.mName;
  }
  SipMsgHeaderKey *k = nullptr;
  EXPECT_EQ(sipMsgUtilHeaderToKey(factory()->mHeaderTable, nullptr, &k), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgUtilHeaderToKey(factory()->mHeaderTable, "To", nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgUtilHeaderToKey(nullptr, "To", &k), sipRtn_InvalParam);
  const char *compact = "x";
  getSipMsgPDU2Name(sipMsgPDU_Expires, nullptr, &compact);
  EXPECT_EQ(compact, nullptr);  // Expires has no compact name
}

// Every name answers the key the trie holds for it however often it is asked and whatever was
// asked in between (remembered names share places), and a name that merely starts or ends like
// a remembered one is still refused.
TEST_F(SipMsgStoreTest, NamesAnswerTheSameKeyEveryTime) {
  GenTrie *table = factory()->mHeaderTable;
  std::vector<std::string> names;
  for (const SipMsgHeaderRow *t : {g_3261Header, g_ExtHeader})
    for (uint32_t i = 0; i < kSipMsgBuiltInRows; i++) names.push_back(t[i].mName);
  for (uint32_t pdu = sipMsgPDU_StartLine; pdu < sipMsgPDU_Max; pdu++)
    if (g_PDU2Header[pdu].mCompact != nullptr) names.push_back(g_PDU2Header[pdu].mCompact);
  const size_t registered = names.size();
  for (size_t i = 0; i < registered; i++) {
    std::string lower = names[i];
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < names.size(); i++) {
      const size_t j = round == 1 ? names.size() - 1 - i : i;
      const std::string &n = names[j];
      SipMsgHeaderKey *k = nullptr;
      ASSERT_EQ(sipMsgUtilHeaderToKey(table, n.c_str(), &k), sipRtn_OK) << n;
      void *v = nullptr;
      uint32_t len = 0;
      if (table->mFind(n.data(), static_cast<uint32_t>(n.size()), &v, &len)) {
        EXPECT_EQ(k, v) << n;  // registered as it stands: the trie's own key
      } else {
        EXPECT_EQ(k->mIndex, keyOf(names[j % registered].c_str())->mIndex) << n;
      }
    }
  }
  for (const char *name : {"Vi", "Via ", "Viaa", "Call-I", "Call-IDs", "P-Charging-Vecto"}) {
    SipMsgHeaderKey *k = nullptr;
    EXPECT_EQ(sipMsgUtilHeaderToKey(table, name, &k), sipRtn_BadArg) << name;
  }
}

// A registry of more names than a message record keeps in-use bits for: the tables of every
// slot grow, a header of any index is found exactly while it is set, and a slot given out again
// starts empty.
TEST_F(SipMsgStoreTest, ManyRegisteredNamesKeepTheirPlaces) {
  NEED_FRESH();
  SipMsgId early = create();
  std::vector<std::string> names;
  for (int i = 0; i < 200; i++) {
    names.push_back("X-Many-" + std::to_string(i));
    ASSERT_EQ(sipMsgRegHeader(names.back().c_str()), sipRtn_OK);
  }
  ASSERT_GT(keyOf(names.back().c_str())->mIndex, kSipMsgHeaderBitsHere);
  const char *probes[] = {"Via", names[100].c_str(), names[199].c_str(), names[0].c_str()};
  ASSERT_EQ(sipMsgAddHdrValue(early, probes[2], val("kept"), uTrue), sipRtn_OK);
  EXPECT_EQ(values(early, probes[2]), V{"kept"});
  EXPECT_EQ(values(early, probes[1]), V{});
  EXPECT_EQ(sipMsgDelete(early), sipRtn_OK);
  for (int round = 0; round < 40; round++) {  // twice round a table of 20 slots
    SipMsgId id = create();
    for (const char *p : probes) EXPECT_EQ(values(id, p), V{}) << p << " round " << round;
    const char *p = probes[round % 4];
    ASSERT_EQ(sipMsgAddHdrValue(id, p, val("a"), uTrue), sipRtn_OK);
    ASSERT_EQ(sipMsgAddHdrValue(id, p, val("b"), uTrue), sipRtn_OK);
    const V both = {"a", "b"};
    for (const char *q : probes) EXPECT_EQ(values(id, q), q == p ? both : V{}) << q;
    EXPECT_EQ(order(id), V{p});
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
  }
}

TEST_F(SipMsgStoreTest, PDUNamesByNumber) {
  EXPECT_STREQ(sipMsgPDU2HeaderName(sipMsgPDU_Via), "Via");
  EXPECT_STREQ(sipMsgPDU2HeaderName(sipMsgPDU_event), "event");
  EXPECT_EQ(sipMsgPDU2HeaderName(static_cast<SipMsgPDU>(0)), nullptr);
  EXPECT_EQ(sipMsgPDU2HeaderName(sipMsgPDU_Max), nullptr);
  EXPECT_STREQ(sipMsgPDU2HeaderName(static_cast<SipMsgPDU>(24)), "");
  const char *full = nullptr, *compact = nullptr;
  getSipMsgPDU2Name(sipMsgPDU_CallId, &full, &compact);
  EXPECT_STREQ(full, "Call-ID");
  EXPECT_STREQ(compact, "i");
  getSipMsgPDU2Name(static_cast<SipMsgPDU>(30), &full, &compact);
  EXPECT_EQ(full, nullptr);
  EXPECT_EQ(compact, nullptr);
  SipMsgHeaderKey key = {};
  EXPECT_EQ(sipMsgUtilCheckHeader(sipMsgPDU_Max, &key), sipRtn_InternalErr);
  EXPECT_EQ(sipMsgUtilCheckHeader(static_cast<SipMsgPDU>(0), &key), sipRtn_InternalErr);
  EXPECT_EQ(sipMsgUtilCheckHeader(sipMsgPDU_To, nullptr), sipRtn_BadArg);
}

TEST_F(SipMsgStoreTest, ApplicationRegistersNewNamesOnce) {
  NEED_FRESH();
  SipMsgId early = create();  // a message alive while the registry grows
  {
    // Every slot's header table makes room for the new index, and says so.
    qtest::LogCapture log(ulog::MAJ);
    ASSERT_EQ(sipMsgRegHeader("P-UE-Flow-Info"), sipRtn_OK);
    EXPECT_TRUE(log.has("MsgHeaderUId  element grow   (93) => (94)")) << log.text();
  }
  SipMsgHeaderKey *k = keyOf("P-UE-Flow-Info");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->mIndex, 93u);
  EXPECT_EQ(k->mIsMValue | k->mIsMHeader | k->mIsMandatory | k->mIsOnlyOne, uFalse);
  EXPECT_EQ(factory()->mRegHeaderNum, 94u);

  // A second registration, with any options, changes nothing.
  SipMsgHeaderOpt all = {uTrue, uTrue, uTrue, uTrue};
  EXPECT_EQ(sipMsgRegHeader("P-UE-Flow-Info", &all), sipRtn_OK);
  EXPECT_EQ(keyOf("P-UE-Flow-Info")->mIsOnlyOne, uFalse);
  EXPECT_EQ(sipMsgRegHeader("Allow", &all), sipRtn_OK);
  EXPECT_EQ(keyOf("Allow")->mIsOnlyOne, uFalse);
  EXPECT_EQ(keyOf("Allow")->mIsMValue, uTrue);
  EXPECT_EQ(sipMsgRegHeader("P-Charging-Vector"), sipRtn_OK);  // built in already
  EXPECT_EQ(factory()->mRegHeaderNum, 94u);

  // Options of a new name, and a missing option record.
  SipMsgHeaderOpt onlyOne = {uFalse, uFalse, uFalse, uTrue};
  EXPECT_EQ(sipMsgRegHeader("X-Only", &onlyOne), sipRtn_OK);
  EXPECT_EQ(keyOf("X-Only")->mIsOnlyOne, uTrue);
  EXPECT_EQ(sipMsgRegHeader("X-New", nullptr), sipRtn_InternalErr);
  EXPECT_EQ(sipMsgRegHeader("Allow", nullptr), sipRtn_OK);
  EXPECT_EQ(sipMsgRegHeader(nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgRegHeader(""), sipRtn_InternalErr);

  // 64 bytes is the longest name.
  std::string n64(64, 'X'), n65(65, 'X');
  EXPECT_EQ(sipMsgRegHeader(n64.c_str()), sipRtn_OK);
  EXPECT_EQ(sipMsgRegHeader(n65.c_str()), sipRtn_InternalErr);
  EXPECT_EQ(keyOf(n65.c_str()), nullptr);
  EXPECT_EQ(factory()->mRegHeaderNum, 96u);

  // Every slot, the one in use included, has room for the new indices.
  for (SipMsgId id : {early, create()}) {
    ASSERT_EQ(sipMsgAddHdrValue(id, "P-UE-Flow-Info", val("a"), uTrue), sipRtn_OK);
    ASSERT_EQ(sipMsgAddHdrValue(id, n64.c_str(), val("b"), uTrue), sipRtn_OK);
    EXPECT_EQ(values(id, n64.c_str()), V{"b"});
    EXPECT_EQ(sipMsgAddHdrValue(id, "X-Only", val("1"), uTrue), sipRtn_OK);
    EXPECT_EQ(sipMsgAddHdrValue(id, "X-Only", val("2"), uTrue), sipRtn_NotAlloc);
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
  }
}

// ---------------------------------------------------------------------------------------------
// Messages by id

TEST_F(SipMsgStoreTest, IdsAreSlotsRoundRobinAndTheTableGrows) {
  NEED_FRESH();
  unsigned hold = 0, max = 0;
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &max), sipRtn_OK);
  EXPECT_EQ(hold, 0u);
  EXPECT_EQ(max, 10u);
  std::vector<SipMsgId> ids;
  for (int i = 0; i < 10; i++) ids.push_back(create());
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids.back(), 10u);
  {
    qtest::LogCapture log(ulog::MAJ);
    ids.push_back(create());
    EXPECT_TRUE(log.has("MsgUId  element grow   (10) => (20)"));
  }
  EXPECT_EQ(ids.back(), 11u);
  // A deleted id comes back only when the search has come round to it.
  EXPECT_EQ(sipMsgDelete(2), sipRtn_OK);
  EXPECT_EQ(create(), 12u);
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &max), sipRtn_OK);
  EXPECT_EQ(hold, 11u);
  EXPECT_EQ(max, 20u);
  for (SipMsgId id = 1; id <= 12; id++) EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
  ASSERT_EQ(sipMsgGetHoldNum(&hold, nullptr), sipRtn_OK);
  EXPECT_EQ(hold, 0u);
}

TEST_F(SipMsgStoreTest, GrowAtStartSetsTheStep) {
  NEED_FRESH();
  ASSERT_EQ(sipMsgGrow(100), sipRtn_OK);
  unsigned hold = 0, max = 0;
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &max), sipRtn_OK);
  EXPECT_EQ(max, 110u);
  for (int i = 0; i < 110; i++) create();
  EXPECT_EQ(create(), 111u);
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &max), sipRtn_OK);
  EXPECT_EQ(max, 210u);
  for (SipMsgId id = 1; id <= 111; id++) sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, GrowZeroStopsGrowth) {
  ASSERT_EQ(sipMsgGrow(0), sipRtn_OK);
  unsigned hold = 0, max = 0;
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &max), sipRtn_OK);
  std::vector<SipMsgId> ids;
  for (unsigned i = hold; i < max; i++) ids.push_back(create());
  SipMsgId id = 77;
  EXPECT_EQ(sipMsgCreate(&id), sipRtn_ResourceLimit);
  EXPECT_EQ(id, 77u);
  unsigned max2 = 0;
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &max2), sipRtn_OK);
  EXPECT_EQ(max2, max);
  for (SipMsgId i : ids) sipMsgDelete(i);
  ASSERT_EQ(sipMsgGrow(10), sipRtn_OK);  // growth on again for the cases after this one
  EXPECT_EQ(sipMsgCreate(nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetHoldNum(nullptr, &max), sipRtn_InvalParam);
}

TEST_F(SipMsgStoreTest, DeletedAndForeignIdsFindNothing) {
  SipMsgId id = create();
  ASSERT_EQ(sipMsgAddHdrValue(id, "Call-ID", val("abc"), uTrue), sipRtn_OK);  // now cached
  {
    qtest::LogCapture log(ulog::DEB0 | ulog::DEB3);
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
    EXPECT_EQ(sipMsgDelete(0), sipRtn_OK);
    EXPECT_EQ(sipMsgDelete(1u << 20), sipRtn_OK);
    EXPECT_EQ(log.count("is released"), 3u);
  }
  SipMsgHdrValue v = {};
  SipMsgId copy = 0;
  EXPECT_EQ(sipMsgGetHdrValue(id, "Call-ID", &v, 0), sipRtn_BadArg);
  EXPECT_EQ(sipMsgCopy(id, &copy), sipRtn_BadArg);
  EXPECT_EQ(sipMsgCopy(0, &copy), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgCopy(id, nullptr), sipRtn_InvalParam);

  // An id with high bits set never reaches the message of its low 32 bits.
  SipMsgId live = create();
  ASSERT_EQ(sipMsgAddHdrValue(live, "Call-ID", val("x"), uTrue), sipRtn_OK);
  SipMsgId wide = live | (SipMsgId(1) << 32);
  unsigned n = 9;
  EXPECT_EQ(sipMsgGetHdrValueCount(wide, "Call-ID", &n), sipRtn_BadArg);
  EXPECT_EQ(sipMsgDelete(wide), sipRtn_OK);
  EXPECT_EQ(values(live, "Call-ID"), V{"x"});
  EXPECT_EQ(sipMsgDelete(live), sipRtn_OK);
}

TEST_F(SipMsgStoreTest, CopyKeepsNamesOrderValuesExtensionsAndBody) {
  SipMsgId src = create();
  ASSERT_EQ(sipMsgAddHdrValue(src, "m", val("<sip:a@h>"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(src, "Via", val("SIP/2.0/UDP h1"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(src, "Contact", val("<sip:b@h>"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(src, "v", val("SIP/2.0/UDP h0"), uFalse), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(src, "Supported", val("path"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgDelHdrValue(src, "Supported", 0), sipRtn_OK);  // a record without values
  const char body[] = "v=0\r\n\0o=x";
  ASSERT_EQ(sipMsgSetBody(src, {const_cast<char *>(body), sizeof(body) - 1}), sipRtn_OK);
  SipMsg *m = nullptr;
  ASSERT_EQ(factory()->mFindMsg(src, &m), sipRtn_OK);
  FS_ExtHdr ext = {
      FS_ExtHdr_mHdrValue_present, const_cast<char *>("X-Own"), {3, const_cast<char *>("a,b")}};
  FS_ExtHdr bare = {0, const_cast<char *>("X-Bare"), {0, nullptr}};
  ASSERT_EQ(m->mInsertExtHdr(&ext), sipRtn_OK);
  ASSERT_EQ(m->mInsertExtHdr(&bare), sipRtn_OK);

  SipMsgId dst = 0;
  ASSERT_EQ(sipMsgCopy(src, &dst), sipRtn_OK);
  ASSERT_NE(dst, src);
  EXPECT_EQ(order(dst), (V{"m", "Via"}));
  EXPECT_EQ(values(dst, "Contact"), (V{"<sip:a@h>", "<sip:b@h>"}));
  EXPECT_EQ(values(dst, "Via"), (V{"SIP/2.0/UDP h0", "SIP/2.0/UDP h1"}));
  SipMsgHdrValue b = {};
  ASSERT_EQ(sipMsgGetBody(dst, &b), sipRtn_OK);
  EXPECT_EQ(std::string(b.mValue, b.mLength), std::string(body, sizeof(body) - 1));
  SipMsg *c = nullptr;
  ASSERT_EQ(factory()->mFindMsg(dst, &c), sipRtn_OK);
  EXPECT_NE(b.mValue, m->mBody.mValue);  // its own copy
  FS_ExtHdrList_ *n = static_cast<FS_ExtHdrList_ *>(c->mExtHdrList);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->value.mHdrName, "X-Own");
  EXPECT_EQ(std::string(n->value.mHdrValue.value, n->value.mHdrValue.length), "a,b");
  ASSERT_NE(n->next, nullptr);
  EXPECT_STREQ(n->next->value.mHdrName, "X-Bare");
  EXPECT_EQ(n->next->value.bit_mask, 0);
  EXPECT_EQ(n->next->next, nullptr);
  EXPECT_EQ(c->mSipMessage, nullptr);
  EXPECT_EQ(c->mGetTypeCache, 0u);

  // The source is unchanged by the copy; a copy without body has none.
  EXPECT_EQ(values(src, "Contact").size(), 2u);
  SipMsgId empty = create(), emptyCopy = 0;
  ASSERT_EQ(sipMsgCopy(empty, &emptyCopy), sipRtn_OK);
  ASSERT_EQ(sipMsgGetBody(emptyCopy, &b), sipRtn_OK);
  EXPECT_EQ(b.mLength, 0u);
  EXPECT_EQ(b.mValue, nullptr);
  for (SipMsgId id : {src, dst, empty, emptyCopy}) sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, ACopyThatDoesNotFitLeavesNoCopy) {
  // A source filled to its last byte: the copy's body needs its NUL, 8 bytes more.
  SipMsgId src = create();
  ASSERT_EQ(sipMsgAddHdrValue(src, "Subject", val("s"), uTrue), sipRtn_OK);  // 32 + 8 + 8
  const uint32_t data = kSipMsgSListLen - 40 - 4 * kSipMsgMsgSListPlaces;
  std::string body(data - 48, 'b');
  ASSERT_EQ(sipMsgSetBody(src, {&body[0], (uint32_t)body.size()}), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(src, "Subject", val("t"), uTrue), sipRtn_NotAlloc);
  unsigned before = 0, after = 0;
  ASSERT_EQ(sipMsgGetHoldNum(&before, nullptr), sipRtn_OK);
  SipMsgId dst = 5;
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(sipMsgCopy(src, &dst), sipRtn_NotAlloc);
    EXPECT_TRUE(log.has("<mCopy> : memory alloc(" + std::to_string(data - 47) + ") fai."));
  }
  EXPECT_EQ(dst, 5u);
  ASSERT_EQ(sipMsgGetHoldNum(&after, nullptr), sipRtn_OK);
  EXPECT_EQ(after, before);
  EXPECT_EQ(values(src, "Subject"), V{"s"});
  sipMsgDelete(src);
}

// ---------------------------------------------------------------------------------------------
// Raw header access

TEST_F(SipMsgStoreTest, FullAndCompactNamesReachTheSameValues) {
  SipMsgId id = create();
  ASSERT_EQ(sipMsgAddHdrValue(id, "i", val("c1@host"), uTrue), sipRtn_OK);
  EXPECT_EQ(values(id, "Call-ID"), V{"c1@host"});
  EXPECT_EQ(values(id, "i"), V{"c1@host"});
  EXPECT_EQ(order(id), V{"i"});  // the record keeps the name it was made under

  // Any case reaches the same header; a name never registered reaches nothing.
  SipMsgHdrValue v = {};
  unsigned n = 0;
  ASSERT_EQ(sipMsgGetHdrValue(id, "call-id", &v, 0), sipRtn_OK);
  EXPECT_EQ(str(v), "c1@host");
  EXPECT_EQ(sipMsgGetHdrValueCount(id, "CALL-ID", &n), sipRtn_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(sipMsgGetHdrValue(id, "X-Never-Registered", &v, 0), sipRtn_BadArg);
  EXPECT_EQ(sipMsgGetHdrValueCount(id, "X-Never-Registered", &n), sipRtn_BadArg);
  EXPECT_EQ(sipMsgChgHdrValue(id, "X-Never-Registered", val("x"), 0), sipRtn_BadArg);
  EXPECT_EQ(sipMsgDelHdrValue(id, "X-Never-Registered", 0), sipRtn_BadArg);
  EXPECT_EQ(sipMsgAddHdrValue(id, "X-Never-Registered", val("x"), uTrue), sipRtn_NotAlloc);

  // The typed access reaches the header by its index; the name then only labels log lines.
  ASSERT_EQ(factory()->mGetHdrValue(id, "-", &v, 0, sipMsgPDU_CallId), sipRtn_OK);
  EXPECT_EQ(str(v), "c1@host");
  sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, ValuesKeepTheirPositions) {
  SipMsgId id = create();
  for (const char *r : {"<sip:r1>", "<sip:r2>", "<sip:r3>"})
    ASSERT_EQ(sipMsgAddHdrValue(id, "Route", val(r), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Route", val("<sip:r0>"), uFalse), sipRtn_OK);
  EXPECT_EQ(values(id, "Route"), (V{"<sip:r0>", "<sip:r1>", "<sip:r2>", "<sip:r3>"}));

  // Changing keeps the place; deleting closes the gap, at either end and inside.
  ASSERT_EQ(sipMsgChgHdrValue(id, "Route", val("<sip:R2>"), 2), sipRtn_OK);
  ASSERT_EQ(sipMsgDelHdrValue(id, "Route", 3), sipRtn_OK);
  ASSERT_EQ(sipMsgDelHdrValue(id, "Route", 0), sipRtn_OK);
  EXPECT_EQ(values(id, "Route"), (V{"<sip:r1>", "<sip:R2>"}));
  ASSERT_EQ(sipMsgAddHdrValue(id, "Route", val("<sip:r4>"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgDelHdrValue(id, "Route", 1), sipRtn_OK);
  EXPECT_EQ(values(id, "Route"), (V{"<sip:r1>", "<sip:r4>"}));
  SipMsgHdrValue v = {};
  EXPECT_EQ(sipMsgGetHdrValue(id, "Route", &v, 2), sipRtn_BadArg);
  EXPECT_EQ(sipMsgChgHdrValue(id, "Route", val("x"), 2), sipRtn_BadArg);
  EXPECT_EQ(sipMsgDelHdrValue(id, "Route", 2), sipRtn_BadArg);
  sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, AnEmptiedHeaderKeepsItsPlace) {
  SipMsgId id = create();
  ASSERT_EQ(sipMsgAddHdrValue(id, "Max-Forwards", val("70"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Via", val("SIP/2.0/UDP h"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgDelHdrValue(id, "Max-Forwards", 0), sipRtn_OK);
  unsigned n = 9;
  ASSERT_EQ(sipMsgGetHdrValueCount(id, "Max-Forwards", &n), sipRtn_OK);
  EXPECT_EQ(n, 0u);
  SipMsgHdrValue v = {};
  EXPECT_EQ(sipMsgGetHdrValue(id, "Max-Forwards", &v, 0), sipRtn_BadArg);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Max-Forwards", val("69"), uTrue), sipRtn_OK);
  EXPECT_EQ(order(id), (V{"Max-Forwards", "Via"}));
  EXPECT_EQ(values(id, "Max-Forwards"), V{"69"});

  // A header never present.
  n = 9;
  EXPECT_EQ(sipMsgGetHdrValue(id, "Subject", &v, 0), sipRtn_NotExist);
  EXPECT_EQ(sipMsgChgHdrValue(id, "Subject", val("x"), 0), sipRtn_NotExist);
  EXPECT_EQ(sipMsgDelHdrValue(id, "Subject", 0), sipRtn_NotExist);
  EXPECT_EQ(sipMsgGetHdrValueCount(id, "Subject", &n), sipRtn_OK);
  EXPECT_EQ(n, 0u);
  sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, OnlyOneHeadersRefuseASecondValue) {
  SipMsgId id = create();
  SipMsg *m = nullptr;
  ASSERT_EQ(factory()->mFindMsg(id, &m), sipRtn_OK);
  for (const char *name :
       {"To", "From", "CSeq", "Call-ID", "Expires", "l", "Content-Type", "RAck", "o", "event",
        "Subscription-State", "Date", "StartLine", "Max-Forwards", "P-Charging-Vector"}) {
    ASSERT_EQ(sipMsgAddHdrValue(id, name, val("1"), uTrue), sipRtn_OK) << name;
    {
      qtest::LogCapture log(ulog::MIN);
      EXPECT_EQ(sipMsgAddHdrValue(id, name, val("2"), uFalse), sipRtn_NotAlloc) << name;
      EXPECT_TRUE(log.has("mInsertValue] Already Exist Header(")) << name;
    }
    EXPECT_EQ(m->mInsertValue(name, reinterpret_cast<const unsigned char *>("3"), 1, uTrue),
              sipRtn_Exist);
    EXPECT_EQ(values(id, name), V{"1"}) << name;
  }
  // Comma and multi-line headers take any number.
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(sipMsgAddHdrValue(id, "Contact", val("<sip:x>"), uTrue), sipRtn_OK);
  sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, ArgumentsAreChecked) {
  SipMsgId id = create();
  SipMsgHdrValue v = {};
  unsigned n = 0;
  const SipMsgHdrValue empty = {const_cast<char *>("x"), 0};
  const SipMsgHdrValue nullText = {nullptr, 3};
  EXPECT_EQ(sipMsgAddHdrValue(id, "Subject", empty, uTrue), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgAddHdrValue(id, "Subject", nullText, uTrue), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgAddHdrValue(id, nullptr, val("x"), uTrue), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgAddHdrValue(0, "Subject", val("x"), uTrue), sipRtn_InvalParam);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Subject", val("s"), uTrue), sipRtn_OK);
  EXPECT_EQ(sipMsgChgHdrValue(id, "Subject", empty, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgChgHdrValue(id, "Subject", nullText, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetHdrValue(id, "Subject", nullptr, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetHdrValue(0, "Subject", &v, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetHdrValueCount(id, nullptr, &n), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetHdrValueCount(id, "Subject", nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgDelHdrValue(id, nullptr, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetBody(id, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgSetBody(0, val("b")), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgSetBody(id, nullText), sipRtn_BadArg);
  EXPECT_EQ(values(id, "Subject"), V{"s"});
  sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, BodiesAreCopiesAndLeaveContentLengthAlone) {
  SipMsgId id = create();
  SipMsgHdrValue b = {};
  ASSERT_EQ(sipMsgGetBody(id, &b), sipRtn_OK);  // no body is no failure
  EXPECT_EQ(b.mValue, nullptr);
  EXPECT_EQ(b.mLength, 0u);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Content-Length", val("4"), uTrue), sipRtn_OK);
  char text[] = "abcd";
  ASSERT_EQ(sipMsgSetBody(id, {text, 4}), sipRtn_OK);
  text[0] = 'X';
  ASSERT_EQ(sipMsgGetBody(id, &b), sipRtn_OK);
  EXPECT_EQ(std::string(b.mValue, b.mLength), "abcd");
  ASSERT_EQ(sipMsgSetBody(id, {nullptr, 0}), sipRtn_OK);
  ASSERT_EQ(sipMsgGetBody(id, &b), sipRtn_OK);
  EXPECT_EQ(b.mLength, 0u);
  EXPECT_EQ(values(id, "Content-Length"), V{"4"});
  sipMsgDelete(id);
}

TEST_F(SipMsgStoreTest, AnExhaustedArenaRefusesAndKeepsWhatItHas) {
  SipMsgId id = create();
  std::string chunk(1000, 'w');
  SipMsgHdrValue big = {&chunk[0], (uint32_t)chunk.size()};
  int stored = 0;
  SipRtn rc = sipRtn_OK;
  while ((rc = sipMsgAddHdrValue(id, "Warning", big, uTrue)) == sipRtn_OK) stored++;
  EXPECT_EQ(rc, sipRtn_NotAlloc);
  EXPECT_GT(stored, 25);
  EXPECT_LT(stored, 33);  // 32,216 bytes of data
  unsigned n = 0;
  ASSERT_EQ(sipMsgGetHdrValueCount(id, "Warning", &n), sipRtn_OK);
  EXPECT_EQ(n, (unsigned)stored);
  EXPECT_EQ(sipMsgChgHdrValue(id, "Warning", big, 0), sipRtn_NotAlloc);
  EXPECT_EQ(sipMsgSetBody(id, big), sipRtn_NotAlloc);
  SipMsgHdrValue v = {};
  ASSERT_EQ(sipMsgGetHdrValue(id, "Warning", &v, 0), sipRtn_OK);
  EXPECT_EQ(str(v), chunk);
  // A new header whose name finds no room leaves no record behind.
  while (sipMsgAddHdrValue(id, "Warning", val("w"), uTrue) == sipRtn_OK) {
  }
  SipMsg *m = nullptr;
  ASSERT_EQ(factory()->mFindMsg(id, &m), sipRtn_OK);
  uint32_t used = m->mUsedHeaderNum;
  EXPECT_EQ(sipMsgAddHdrValue(id, "Proxy-Authorization", val("x"), uTrue), sipRtn_NotAlloc);
  EXPECT_EQ(m->mUsedHeaderNum, used);
  // The slot's next message starts with an empty arena.
  sipMsgDelete(id);
  SipMsgId next = create();
  ASSERT_EQ(sipMsgAddHdrValue(next, "Warning", big, uTrue), sipRtn_OK);
  EXPECT_EQ(values(next, "Warning").size(), 1u);
  sipMsgDelete(next);
}

TEST_F(SipMsgStoreTest, TheOrderListGrowsPastThirtyHeaders) {
  SipMsgId id = create();
  const uint32_t last = factory()->mRegHeaderNum;
  std::vector<std::string> want;
  for (const SipMsgHeaderRow *t : {g_3261Header, g_ExtHeader})
    for (uint32_t i = 0; i < kSipMsgBuiltInRows; i++) {
      SipMsgHeaderKey *k = keyOf(t[i].mName);
      if (k->mIndex < sipMsgPDU_Max || k->mIndex >= last) continue;
      ASSERT_EQ(sipMsgAddHdrValue(id, t[i].mName, val("v"), uTrue), sipRtn_OK);
      want.push_back(t[i].mName);
    }
  EXPECT_EQ(order(id), want);  // 70 headers in the order they were first given a value
  sipMsgDelete(id);
  // The grown list stays with the slot.
  SipMsgId again = create();
  SipMsg *m = nullptr;
  ASSERT_EQ(factory()->mFindMsg(again, &m), sipRtn_OK);
  EXPECT_EQ(m->mUsedHeaderNum, 0u);
  sipMsgDelete(again);
}

TEST_F(SipMsgStoreTest, ASlotsMemoryIsReusedWithoutHeapAllocation) {
  // Warm every slot once, then forbid the heap: steady-state messages must not need it.
  std::vector<SipMsgId> ids;
  for (int i = 0; i < 10; i++) ids.push_back(create());
  for (SipMsgId id : ids) sipMsgDelete(id);
  gentest::AllocFailScope noHeap(0);
  for (int round = 0; round < 30; round++) {
    SipMsgId id = create();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(sipMsgAddHdrValue(id, "Via", val("SIP/2.0/UDP h"), uTrue), sipRtn_OK);
    ASSERT_EQ(sipMsgAddHdrValue(id, "To", val("<sip:b@h>"), uTrue), sipRtn_OK);
    SipMsgId copy = 0;
    ASSERT_EQ(sipMsgCopy(id, &copy), sipRtn_OK);
    EXPECT_EQ(values(copy, "To"), V{"<sip:b@h>"});
    sipMsgDelete(copy);
    sipMsgDelete(id);
  }
}

TEST_F(SipMsgStoreTest, TheDumpShowsHeadersExtensionsAndBody) {
  SipMsgId id = create();
  ASSERT_EQ(sipMsgAddHdrValue(id, "v", val("SIP/2.0/UDP a"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Via", val("SIP/2.0/UDP b"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgSetBody(id, val("hello")), sipRtn_OK);
  SipMsg *m = nullptr;
  ASSERT_EQ(factory()->mFindMsg(id, &m), sipRtn_OK);
  FS_ExtHdr bare = {0, const_cast<char *>("X-Bare"), {0, nullptr}};
  ASSERT_EQ(m->mInsertExtHdr(&bare), sipRtn_OK);
  qtest::LogCapture log(ulog::DEB3);
  m->mDebug();
  EXPECT_TRUE(log.has("[MSG DEBUG] Header(v) Count(2) key(4)"));
  EXPECT_TRUE(log.has("[MSG DEBUG] v : SIP/2.0/UDP b"));
  EXPECT_TRUE(log.has("[MSG_DEBUG] X-Bare :"));
  EXPECT_TRUE(log.has("[MSG_DEBUG] Body : 5\nhello"));
  sipMsgDelete(id);
}

// ---------------------------------------------------------------------------------------------
// A factory that could not be built

TEST(SipMsgFactoryBuild, AStoppedConstructionAnswersNotInit) {
  if (SipMsgFactory::sFactory != nullptr) GTEST_SKIP() << "needs a process without a factory";
  // Each allocation budget stops the construction at another step; every later call of the
  // interface answers sipRtn_NotInit instead of reaching the missing parts.
  for (int budget = 0; budget < 20000; budget += (budget < 40 ? 1 : 97)) {
    qtest::ChildResult r = qtest::runInChild([budget]() -> int {
      if (SipMsgFactory::sFactory != nullptr) return 2;  // must start without a factory
      // A factory that could not even be allocated is tried again on the next call: the
      // calls stay under the same budget.
      gentest::AllocFailScope limit(budget);
      SipMsgFactory *f = SipMsgFactory::sGetInstance();
      if (f != nullptr && f->mIsValid) return 0;
      SipMsgId id = 5;
      unsigned n = 0;
      SipMsgHdrValue v = {};
      SipRtn all[] = {sipMsgCreate(&id),
                      sipMsgGrow(10),
                      sipMsgDelete(1),
                      sipMsgCopy(1, &id),
                      sipMsgGetHoldNum(&n, &n),
                      sipMsgRegHeader("X-A"),
                      sipMsgGetHdrValue(1, "To", &v, 0),
                      sipMsgGetHdrValueCount(1, "To", &n),
                      sipMsgAddHdrValue(1, "To", val("x"), uTrue),
                      sipMsgChgHdrValue(1, "To", val("x"), 0),
                      sipMsgDelHdrValue(1, "To", 0),
                      sipMsgGetBody(1, &v),
                      sipMsgSetBody(1, val("x"))};
      for (SipRtn rc : all)
        if (rc != sipRtn_NotInit) return 3;
      return id == 5 ? 1 : 4;
    });
    ASSERT_TRUE(r.exited) << budget;
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1)
        << "budget " << budget << " code " << r.exitCode;
    if (r.exitCode == 0) return;  // from here on construction succeeds
  }
  FAIL() << "construction never succeeded";
}

}  // namespace sipmsgstoretest
