// The security-agreement headers in the extension-header codec: one grammar and one record
// family behind three roots (Security-Client, Security-Server, Security-Verify). Decoding keeps
// the codec's rules: first match kept, greedy repetitions, keywords without regard to case. A
// mechanism entry takes its members in one fixed order with nothing between them, which is also
// how the writer puts them out.
#include <cstring>

#include "cscf/Vuv/BcmSipAbnfInt.h"

using namespace aprt;

namespace bcmsipabnf {

namespace {

// Indexed by the numeric value of the enumerator, so the order must follow the enumeration. The
// decoder does not read this table: basicName spells its own literals, and a new name has to go
// into both places.
constexpr const char *kBasicNames[] = {"digest", "tls", "ipsec-ike", "ipsec-man", "ipsec-3gpp"};
// For this table and the three below, the decoder casts the index of the matched word straight to
// the enumerator, while the writer indexes by the enumerator. Reordering the words therefore
// changes both directions. The order is also the order in which keywordWord tries them.
constexpr const char *kAlgorithms[] = {"hmac-md5-96", "hmac-sha-1-96"};
constexpr const char *kProtocols[] = {"ah", "esp"};
constexpr const char *kModes[] = {"trans", "tun"};
constexpr const char *kEncryptAlgorithms[] = {"des-ede3-cbc", "aes-cbc", "null"};

// The enumerator names the printer writes (without their BCM_ prefix).
constexpr const char *kBasicEnumNames[] = {
    "SecMechanismName_digest", "SecMechanismName_tls", "SecMechanismName_ipsec_ike",
    "SecMechanismName_ipsec_man", "SecMechanismName_ipsec_3gpp"};
// Runs parallel to kAlgorithms: an entry added there needs its counterpart at the same index here.
// The same holds for the three tables that follow and their word tables.
constexpr const char *kAlgorithmEnumNames[] = {"Algorithm_hmac_md5_96", "Algorithm_hmac_sha_1_96"};
constexpr const char *kProtocolEnumNames[] = {"Protocol_ah", "Protocol_esp"};
constexpr const char *kModeEnumNames[] = {"Mode_trans", "Mode_tun"};
constexpr const char *kEncryptEnumNames[] = {"EncryptAlgorithm_des_deb3_cbc",
                                             "EncryptAlgorithm_aes_cbc", "EncryptAlgorithm_null"};

template <size_t N>
const char *pick(const char *const (&table)[N], uint32_t v) {
  // N is deduced from the table, so the bound follows its size. With kModes, 1 gives "tun" and 2
  // gives null, which the writer and printer turn into a choice failure.
  return v < N ? table[v] : nullptr;
}

// The most entries one mechanism may hold.
constexpr uint32_t kSecMechParmMax = 9999;

// ---------------------------------------------------------------------------------------------
// Decoders

// SEMI, COMMA, EQUAL: SWS c SWS, taken whole or not at all.
bool bcmSipAbnfSecSep(ApGlb *g, char c) {
  // White space in front of c is consumed before c is tested, so the cursor is saved first.
  // Without the restore, a failed try would swallow blanks that belong to the text after the item.
  const char *at = g->mInPtr;
  takeSws(g);
  if (take(g, c)) {
    takeSws(g);
    return true;
  }
  g->mInPtr = at;
  return false;
}

template <class Node>
Node *bcmSipAbnfSecNewNode(ApGlb *g) {
  Node *n = static_cast<Node *>(takeBlockNoPlace(g, sizeof(Node)));
  // The zeroed block gives the node a null next pointer. The list builders rely on that, because
  // they only store into the previous tail and never terminate the list themselves.
  if (n != nullptr) memset(static_cast<void *>(n), 0, sizeof(Node));
  return n;
}

// A known name: the first character selects the one candidate tried; it matches whatever
// follows it.
bool basicName(ApGlb *g, BCM_SecMechBasicName *out) {
  // Nothing checks where the word ends: "tlsx" yields tls with the cursor on "x". Every failed
  // path leaves the switch and reaches the restore at the bottom.
  const char *start = g->mInPtr;
  switch (peek(g)) {
    case 'd':
    case 'D':
      if (takeNoCase(g, "digest", 6)) {
        *out = BCM_SecMechanismName_digest;
        return true;
      }
      break;
    case 't':
    case 'T':
      if (takeNoCase(g, "tls", 3)) {
        *out = BCM_SecMechanismName_tls;
        return true;
      }
      break;
    case 'i':
    case 'I':
      // Six characters are already consumed when the second switch runs. For "ipsec-foo" the 'f'
      // falls to the default, the cursor goes back to the first 'i', and xdSecMechanismName can
      // then read the whole word as a token.
      if (!takeNoCase(g, "ipsec-", 6)) break;
      switch (peek(g)) {
        case '3':
          if (takeNoCase(g, "3gpp", 4)) {
            *out = BCM_SecMechanismName_ipsec_3gpp;
            return true;
          }
          break;
        case 'i':
        case 'I':
          if (takeNoCase(g, "ike", 3)) {
            *out = BCM_SecMechanismName_ipsec_ike;
            return true;
          }
          break;
        case 'm':
        case 'M':
          if (takeNoCase(g, "man", 3)) {
            *out = BCM_SecMechanismName_ipsec_man;
            return true;
          }
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  g->mInPtr = start;
  return false;
}

uint16_t xdSecMechanismName(ApGlb *g, BCM_SecMechanismName *rec) {
  // A local takes the result so that the union is written only once the alternative is known.
  BCM_SecMechBasicName basic;
  if (basicName(g, &basic)) {
    rec->choice = BCM_SecMechanismName_mBasicSecMechName_chosen;
    rec->u.mBasicSecMechName = basic;
    return kMatch;
  }
  // The choice is set before the token is tried, so it says nothing about success. Only the return
  // value does, and xdSecMechanism gives up when it is not kMatch.
  rec->choice = BCM_SecMechanismName_mOtherSecMechName_chosen;
  return _xdBcmSipAbnf_BCM_Token(g, &rec->u.mOtherSecMechName);
}

// keyword EQUAL one of the words: the word's index, the cursor behind it; -1 and the cursor
// back where it was.
template <size_t N>
int keywordWord(ApGlb *g, const char *kw, const char *const (&words)[N]) {
  // Saved before the keyword, so an unknown word gives back the keyword and the equal sign too.
  // For "alg=foo" the entry goes on with the cursor on "alg", no later member matches there, and
  // the entry ends without that text.
  const char *start = g->mInPtr;
  if (takeNoCase(g, kw, strlen(kw)) && bcmSipAbnfSecSep(g, '=')) {
    for (size_t i = 0; i < N; ++i) {
      // The first word that fits wins, without a look at what follows. A word that is the
      // beginning of another would have to stand after it in the table.
      if (takeNoCase(g, words[i], strlen(words[i]))) return static_cast<int>(i);
    }
  }
  g->mInPtr = start;
  return -1;
}

// Outcome of a number item: absent (entry goes on), taken, or a number the entry cannot hold.
enum class Num { kAbsent, kTaken, kBad };

// keyword EQUAL digits: at most maxDigits are taken (0: no limit), the value no greater than
// 4294967295.
Num keywordNumber(ApGlb *g, const char *kw, size_t maxDigits, uint32_t *out) {
  const char *start = g->mInPtr;
  if (!(takeNoCase(g, kw, strlen(kw)) && bcmSipAbnfSecSep(g, '='))) {
    g->mInPtr = start;
    return Num::kAbsent;
  }
  const char *digits = g->mInPtr;
  // takeUpTo is called for its effect on the cursor, and the count is taken from the distance
  // moved. With a limit of 10, "12345678901" gives the value 1234567890 and leaves the last "1" in
  // the text.
  size_t n = maxDigits != 0
                 ? (takeUpTo(g, kDigit, maxDigits), static_cast<size_t>(g->mInPtr - digits))
                 : takeRun(g, kDigit);
  // A keyword without digits counts as absent, not as bad: the keyword is handed back and the
  // entry itself does not fail.
  if (n == 0) {
    g->mInPtr = start;
    return Num::kAbsent;
  }
  // Ten digits can still exceed 32 bits: 4294967295 is taken, 4294967296 is kBad. The error number
  // set here is replaced by apErr_Fail in xdSecRoot.
  if (!digitsToU32(digits, n, out)) {
    g->mErrNo = apErr_Number;
    g->mInPtr = start;
    return Num::kBad;
  }
  return Num::kTaken;
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), kept as matched.
bool preference(ApGlb *g, BCM_SecPreference out) {
  const char *start = g->mInPtr;
  if (!(takeNoCase(g, "q", 1) && bcmSipAbnfSecSep(g, '='))) {
    g->mInPtr = start;
    return false;
  }
  // Marks the start of the value, so that only the number and not "q=" is copied. The longest
  // match, such as "0.123", has five characters, so out needs room for six with the terminator.
  const char *v = g->mInPtr;
  if (take(g, '0')) {
    if (take(g, '.')) {
      // The condition does the work and the body stays empty. No digit is required after the
      // point: "0." is accepted, and "0.1234" stops behind the 3.
      for (int i = 0; i < 3 && takeIn(g, kDigit); ++i) {
      }
    }
  } else if (take(g, '1')) {
    if (take(g, '.')) {
      // Only zeros may follow "1.", which keeps the value at one or below. "1.5" matches as "1."
      // and leaves the "5".
      for (int i = 0; i < 3 && take(g, '0'); ++i) {
      }
    }
  } else {
    g->mInPtr = start;
    return false;
  }
  size_t n = static_cast<size_t>(g->mInPtr - v);
  memcpy(out, v, n);
  out[n] = '\0';
  return true;
}

// SecMechParm: the nine optional members in their fixed order; an entry may be empty. A number
// out of range fails the whole entry.
uint16_t xdSecMechParm(ApGlb *g, BCM_SecMechParm *rec) {
  const char *start = g->mInPtr;
  // Clears the presence bits along with the values. Members that are not found stay zero, and only
  // bit_mask tells them from a decoded zero.
  memset(static_cast<void *>(rec), 0, sizeof(*rec));
  if (preference(g, rec->mPreference)) rec->bit_mask |= BCM_mPreference_present;
  int w;
  // Each member is tried once, in this order. In "prot=espalg=hmac-md5-96" the alg step has
  // already passed when prot matches, so "alg=" stays in the text. As separate entries,
  // ";prot=esp;alg=hmac-md5-96", both are read, each into its own record.
  if ((w = keywordWord(g, "alg", kAlgorithms)) >= 0) {
    rec->mAlgorithm = static_cast<BCM_SecAlgorithm>(w);
    rec->bit_mask |= BCM_mAlgorithm_present;
  }
  if ((w = keywordWord(g, "prot", kProtocols)) >= 0) {
    rec->mProtocol = static_cast<BCM_SecProtocol>(w);
    rec->bit_mask |= BCM_mProtocol_present;
  }
  if ((w = keywordWord(g, "mod", kModes)) >= 0) {
    rec->mMode = static_cast<BCM_SecMode>(w);
    rec->bit_mask |= BCM_mMode_present;
  }
  if ((w = keywordWord(g, "ealg", kEncryptAlgorithms)) >= 0) {
    rec->mEncryptAlgorithm = static_cast<BCM_SecEncryptAlgorithm>(w);
    rec->bit_mask |= BCM_mEncryptAlgorithm_present;
  }
  struct NumItem {
    const char *mKw;
    size_t mMaxDigits;
    uint32_t *mOut;
    uint16_t mBit;
  };
  // The table holds addresses inside rec, so it has to be built per call. The row order is part of
  // the grammar, and the SPI rows are limited to ten digits while the port rows have no digit
  // limit.
  const NumItem items[] = {
      {"spi-c", 10, &rec->mSpi_c, BCM_mSpi_c_present},
      {"spi-s", 10, &rec->mSpi_s, BCM_mSpi_s_present},
      {"port-c", 0, &rec->mPort_c, BCM_mPort_c_present},
      {"port-s", 0, &rec->mPort_s, BCM_mPort_s_present},
  };
  for (const NumItem &it : items) {
    Num r = keywordNumber(g, it.mKw, it.mMaxDigits, it.mOut);
    // Unlike an absent number, this gives up the members already taken: the cursor returns to the
    // start of the entry, and xdSecMechanism drops the node.
    if (r == Num::kBad) {
      g->mInPtr = start;
      return kNoMatch;
    }
    if (r == Num::kTaken) rec->bit_mask |= it.mBit;
  }
  return kMatch;
}

// SecMechanism = SecMechanismName *9999( SEMI SecMechParm )
uint16_t xdSecMechanism(ApGlb *g, BCM_SecMechanism *rec) {
  rec->bit_mask = 0;
  rec->mSecMechParmList = nullptr;
  if (xdSecMechanismName(g, &rec->mSecMechanismName) != kMatch) return kNoMatch;
  // Points at the link to fill next, first the list head and then the next field of the last node,
  // so the first entry needs no special case.
  BCM_SecMechParmList_ **tail = &rec->mSecMechParmList;
  uint32_t n = 0;
  // Since an entry may be empty, ";;" yields two empty entries. The loop still ends, because each
  // round must consume a semicolon. At the limit, a further semicolon stays in the text.
  while (n < kSecMechParmMax) {
    const char *at = g->mInPtr;
    if (!bcmSipAbnfSecSep(g, ';')) break;
    auto *node = bcmSipAbnfSecNewNode<BCM_SecMechParmList_>(g);
    // The node is linked only after its entry has decoded, so a failed one never shows up in the
    // list. The cursor goes back in front of the semicolon, and the mechanism still matches with
    // the entries gathered so far.
    if (node == nullptr || xdSecMechParm(g, &node->value) != kMatch) {
      g->mInPtr = at;
      break;
    }
    *tail = node;
    tail = &node->next;
    ++n;
  }
  // Set only for a list that is not empty, so the bit and the pointer agree. The writer and the
  // printer fail on a set bit with a null list.
  if (n != 0) rec->bit_mask |= BCM_SecMechanism_mSecMechParmList_present;
  return kMatch;
}

// value = SecMechanism *( COMMA SecMechanism ). A fault inside the list ends it at the last
// good mechanism: the engine then finds text left over.
template <class Node>
uint16_t xdSecRoot(ApGlb *g) {
  // mDecMsg addresses a pointer to the list, not the first node. It is nulled at once, so a
  // failing root leaves an empty result instead of an old pointer.
  Node **slot = reinterpret_cast<Node **>(g->mDecMsg);
  *slot = nullptr;
  Node *first = bcmSipAbnfSecNewNode<Node>(g);
  if (first == nullptr) return kNoMatch;
  if (xdSecMechanism(g, &first->value) != kMatch) {
    // An arena error is kept so that the caller can tell it from text that does not fit the
    // grammar. Any other cause is reported as apErr_Fail.
    if (g->mErrNo != apErr_Arena) g->mErrNo = apErr_Fail;
    return kNoMatch;
  }
  *slot = first;
  Node **tail = &first->next;
  for (;;) {
    // Saved in front of the comma. In "tls, " no mechanism follows, so the list ends after tls and
    // the cursor returns to the comma, leaving it as surplus text.
    const char *at = g->mInPtr;
    if (!bcmSipAbnfSecSep(g, ',')) break;
    Node *node = bcmSipAbnfSecNewNode<Node>(g);
    if (node == nullptr || xdSecMechanism(g, &node->value) != kMatch) {
      g->mInPtr = at;
      break;
    }
    *tail = node;
    tail = &node->next;
  }
  // Only the first mechanism's faults fail the root; later ones leave text over.
  if (g->mErrNo == apErr_Arena || g->mErrNo == apErr_Number) g->mErrNo = apErr_Fail;
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Writer

uint16_t xeSecMechanismName(ApGlb *g, const BCM_SecMechanismName *rec) {
  // Each writer rule hands its own word to failAs, so a failure deep in a record is reported from
  // the innermost rule outwards.
  const char *me = "SecMechanismName";
  if (rec->choice == BCM_SecMechanismName_mBasicSecMechName_chosen) {
    const char *t = pick(kBasicNames, rec->u.mBasicSecMechName);
    if (t == nullptr) {
      failChoice(g, me);
      return failAs(g, me);
    }
    return putText(g, t) ? kMatch : failAs(g, me);
  }
  if (rec->choice == BCM_SecMechanismName_mOtherSecMechName_chosen) {
    // A null name is written as empty text and does not fail.
    const char *t = rec->u.mOtherSecMechName != nullptr ? rec->u.mOtherSecMechName : "";
    return putText(g, t) ? kMatch : failAs(g, me);
  }
  failChoice(g, me);
  return failAs(g, me);
}

uint16_t xeSecMechParm(ApGlb *g, const BCM_SecMechParm *rec) {
  const char *me = "SecMechParm";
  const uint16_t m = rec->bit_mask;
  const unsigned char *cut = BcmSipAbnf_BCM_CutArr;
  if (m & BCM_mPreference_present) {
    // The bound lets a preference that fills its array without a terminator be written without
    // reading past it.
    size_t n = strnlen(rec->mPreference, sizeof(rec->mPreference));
    if (!putCut(g, cut, kCutQ) || !put(g, rec->mPreference, n)) return failAs(g, me);
  }
  struct EnumItem {
    uint16_t mBit;
    uint16_t mCut;
    const char *mText;
  };
  // The texts are looked up for absent members as well. An out-of-range value there does no harm,
  // since the mask is tested before the null text. The rows must keep the order in which
  // xdSecMechParm reads.
  const EnumItem enums[] = {
      {BCM_mAlgorithm_present, kCutAlg, pick(kAlgorithms, rec->mAlgorithm)},
      {BCM_mProtocol_present, kCutProt, pick(kProtocols, rec->mProtocol)},
      {BCM_mMode_present, kCutMod, pick(kModes, rec->mMode)},
      {BCM_mEncryptAlgorithm_present, kCutEalg, pick(kEncryptAlgorithms, rec->mEncryptAlgorithm)},
  };
  for (const EnumItem &e : enums) {
    if (!(m & e.mBit)) continue;
    if (e.mText == nullptr) {
      failChoice(g, me);
      return failAs(g, me);
    }
    if (!putCut(g, cut, e.mCut) || !putText(g, e.mText)) return failAs(g, me);
  }
  struct NumItem {
    uint16_t mBit;
    uint16_t mCut;
    uint32_t mValue;
  };
  const NumItem nums[] = {
      {BCM_mSpi_c_present, kCutSpiC, rec->mSpi_c},
      {BCM_mSpi_s_present, kCutSpiS, rec->mSpi_s},
      {BCM_mPort_c_present, kCutPortC, rec->mPort_c},
      {BCM_mPort_s_present, kCutPortS, rec->mPort_s},
  };
  for (const NumItem &n : nums) {
    if (!(m & n.mBit)) continue;
    if (!putCut(g, cut, n.mCut) || !putNum(g, n.mValue)) return failAs(g, me);
  }
  return kMatch;
}

uint16_t xeSecMechanism(ApGlb *g, const BCM_SecMechanism *rec) {
  const char *me = "SecMechanism";
  if (xeSecMechanismName(g, &rec->mSecMechanismName) != kMatch) return failAs(g, me);
  // The bit decides, not the pointer: a list hanging on a record whose bit is clear is not
  // written.
  if (!(rec->bit_mask & BCM_SecMechanism_mSecMechParmList_present)) return kMatch;
  if (rec->mSecMechParmList == nullptr) {
    failNullList(g, "secMechParmList");
    return failAs(g, me);
  }
  for (const BCM_SecMechParmList_ *n = rec->mSecMechParmList; n != nullptr; n = n->next) {
    // The semicolon precedes each entry, so a record with no members comes out as a lone ";",
    // which the decoder reads back as an empty entry.
    if (!putByte(g, ';') || xeSecMechParm(g, &n->value) != kMatch) {
      failAs(g, "SecMechParmList");
      return failAs(g, me);
    }
  }
  return kMatch;
}

template <class Node>
uint16_t xeSecRoot(ApGlb *g, const char *nullMember, const char *me) {
  // Here the message pointer is the first node itself, whereas xdSecRoot stores through a pointer
  // to the list head.
  const Node *first = reinterpret_cast<const Node *>(g->mInMsg);
  if (first == nullptr) {
    failNullList(g, nullMember);
    return failAs(g, me);
  }
  for (const Node *n = first; n != nullptr; n = n->next) {
    // The comma goes in front of every mechanism but the first and carries no blanks.
    if ((n != first && !putByte(g, ',')) || xeSecMechanism(g, &n->value) != kMatch)
      return failAs(g, me);
  }
  // A failure of endText is returned without the root's word, unlike the failures above.
  return endText(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Printer

uint16_t tSecMechanismName(ApGlb *g, const BCM_SecMechanismName *rec, uint16_t ind) {
  const char *me = "SecMechanismName";
  if (!tOpen(g, ind, "mSecMechanismName")) return failAs(g, me);
  const uint16_t in = static_cast<uint16_t>(ind + 2);
  bool ok;
  if (rec->choice == BCM_SecMechanismName_mBasicSecMechName_chosen) {
    const char *t = pick(kBasicEnumNames, rec->u.mBasicSecMechName);
    if (t == nullptr) {
      failChoice(g, me);
      return failAs(g, me);
    }
    // A known name is printed as its enumerator on a line of its own, while another name is
    // printed as a labelled text.
    ok = tLine(g, in, t);
  } else if (rec->choice == BCM_SecMechanismName_mOtherSecMechName_chosen) {
    const char *t = rec->u.mOtherSecMechName != nullptr ? rec->u.mOtherSecMechName : "";
    ok = tNulText(g, in, "mOtherSecMechName", t);
  } else {
    failChoice(g, me);
    return failAs(g, me);
  }
  return ok && tClose(g, ind) ? kMatch : failAs(g, me);
}

uint16_t tSecMechParm(ApGlb *g, const BCM_SecMechParm *rec, uint16_t ind) {
  const char *me = "SecMechParm";
  const uint16_t m = rec->bit_mask;
  if (!tOpen(g, ind, "mSecMechParm")) return failAs(g, me);
  const uint16_t in = static_cast<uint16_t>(ind + 2);
  if (m & BCM_mPreference_present) {
    char q[kBcmSecQValueLen];
    // One less than the field size leaves room for the terminator that tNulText needs. The copy
    // fits only as long as q is no smaller than mPreference.
    size_t n = strnlen(rec->mPreference, sizeof(rec->mPreference) - 1);
    memcpy(q, rec->mPreference, n);
    q[n] = '\0';
    if (!tNulText(g, in, "mPreference", q)) return failAs(g, me);
  }
  struct EnumItem {
    uint16_t mBit;
    const char *mName;
  };
  const EnumItem enums[] = {
      {BCM_mAlgorithm_present, pick(kAlgorithmEnumNames, rec->mAlgorithm)},
      {BCM_mProtocol_present, pick(kProtocolEnumNames, rec->mProtocol)},
      {BCM_mMode_present, pick(kModeEnumNames, rec->mMode)},
      {BCM_mEncryptAlgorithm_present, pick(kEncryptEnumNames, rec->mEncryptAlgorithm)},
  };
  for (const EnumItem &e : enums) {
    if (!(m & e.mBit)) continue;
    if (e.mName == nullptr) {
      failChoice(g, me);
      return failAs(g, me);
    }
    if (!tLine(g, in, e.mName)) return failAs(g, me);
  }
  // Absent members are skipped by the mask test, and the first line that cannot be printed ends
  // the chain.
  if (((m & BCM_mSpi_c_present) && !tU32(g, in, "mSpi_c", rec->mSpi_c)) ||
      ((m & BCM_mSpi_s_present) && !tU32(g, in, "mSpi_s", rec->mSpi_s)) ||
      ((m & BCM_mPort_c_present) && !tU32(g, in, "mPort_c", rec->mPort_c)) ||
      ((m & BCM_mPort_s_present) && !tU32(g, in, "mPort_s", rec->mPort_s)))
    return failAs(g, me);
  return tClose(g, ind) ? kMatch : failAs(g, me);
}

uint16_t tSecMechanism(ApGlb *g, const BCM_SecMechanism *rec, uint16_t ind) {
  const char *me = "SecMechanism";
  // The name and the parameter list are siblings at the same indentation. Called from tSecRoot
  // with 4, both blocks open at 4, the entries at 6 and their members at 8.
  if (tSecMechanismName(g, &rec->mSecMechanismName, ind) != kMatch) return failAs(g, me);
  if (!(rec->bit_mask & BCM_SecMechanism_mSecMechParmList_present)) return kMatch;
  if (rec->mSecMechParmList == nullptr) {
    failNullList(g, "secMechParmList");
    return failAs(g, me);
  }
  const uint16_t in = static_cast<uint16_t>(ind + 2);
  if (!tOpen(g, ind, "mSecMechParmList")) return failAs(g, me);
  for (const BCM_SecMechParmList_ *n = rec->mSecMechParmList; n != nullptr; n = n->next) {
    if (tSecMechParm(g, &n->value, in) != kMatch) {
      failAs(g, "SecMechParmList");
      return failAs(g, me);
    }
  }
  return tClose(g, ind) ? kMatch : failAs(g, me);
}

// The root line and the last brace stand alone in a failure; every other fault carries the
// root's word.
template <class Node>
uint16_t tSecRoot(ApGlb *g, const char *nullMember, const char *me) {
  const Node *first = reinterpret_cast<const Node *>(g->mInMsg);
  bool ok = tRootOpen(g, true, me);
  // Tested only after the root line is out, so a null list still leaves that line in the print.
  if (ok && first == nullptr) {
    failNullList(g, nullMember);
    failAs(g, me);
    ok = false;
  }
  for (const Node *n = first; ok && n != nullptr; n = n->next) {
    if (!tOpen(g, 2, "mSecMechanism") || tSecMechanism(g, &n->value, 4) != kMatch ||
        !tClose(g, 2)) {
      failAs(g, me);
      ok = false;
    }
  }
  if (ok && tRootClose(g)) return kMatch;
  // Reached by every failure, including one of the opening or closing root line, so whatever was
  // printed up to then is terminated.
  tTerminate(g);
  return kNoMatch;
}

}  // namespace

// The tables are local to this source, and these functions are the access to them from outside.
// They inherit the null result of pick for a value beyond the table.
const char *secBasicNameText(uint32_t v) { return pick(kBasicNames, v); }
const char *secAlgorithmText(uint32_t v) { return pick(kAlgorithms, v); }
const char *secProtocolText(uint32_t v) { return pick(kProtocols, v); }
const char *secModeText(uint32_t v) { return pick(kModes, v); }
const char *secEncryptAlgorithmText(uint32_t v) { return pick(kEncryptAlgorithms, v); }

// The three roots differ only in the node type of their list, which must offer value and next. The
// grammar and the mechanism record are the same.
uint16_t _xdpBcmSipAbnf_BCM_SecurityClient(ApGlb *g) { return xdSecRoot<BCM_SecurityClient_>(g); }
uint16_t _xdpBcmSipAbnf_BCM_SecurityServer(ApGlb *g) { return xdSecRoot<BCM_SecurityServer_>(g); }
uint16_t _xdpBcmSipAbnf_BCM_SecurityVerify(ApGlb *g) { return xdSecRoot<BCM_SecurityVerify_>(g); }

// The first word names the list in a null-list failure, the second is the root's word passed to
// failAs.
uint16_t _xepBcmSipAbnf_BCM_SecurityClient(ApGlb *g) {
  return xeSecRoot<BCM_SecurityClient_>(g, "securityClient", "SecurityClient");
}
uint16_t _xepBcmSipAbnf_BCM_SecurityServer(ApGlb *g) {
  return xeSecRoot<BCM_SecurityServer_>(g, "securityServer", "SecurityServer");
}
uint16_t _xepBcmSipAbnf_BCM_SecurityVerify(ApGlb *g) {
  return xeSecRoot<BCM_SecurityVerify_>(g, "securityVerify", "SecurityVerify");
}

// The second word also goes to tRootOpen here, so it serves the opening of the print as well as
// the failure report.
uint16_t _xtpBcmSipAbnf_BCM_SecurityClient(ApGlb *g) {
  return tSecRoot<BCM_SecurityClient_>(g, "securityClient", "SecurityClient");
}
uint16_t _xtpBcmSipAbnf_BCM_SecurityServer(ApGlb *g) {
  return tSecRoot<BCM_SecurityServer_>(g, "securityServer", "SecurityServer");
}
uint16_t _xtpBcmSipAbnf_BCM_SecurityVerify(ApGlb *g) {
  return tSecRoot<BCM_SecurityVerify_>(g, "securityVerify", "SecurityVerify");
}

}  // namespace bcmsipabnf
