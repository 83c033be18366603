// The extension-header codec: its tables and its decoders. Decoding follows the grammar as a
// parsing expression: alternatives in order, the first match kept and never retried, greedy
// repetitions, literals without regard to case, classes exact. Every node and text comes from
// the caller's arena as it is matched; the arena has no pointer places. An arena that runs out
// fails the whole decode with error 20.
#include <cstring>

#include "cscf/Vuv/BcmSipAbnfInt.h"

using namespace aprt;

namespace bcmsipabnf {

// These checks pin the size of each character class at compile time, so a slip in a class table
// stops the build instead of changing what is accepted. HEXDIG has 22 members: ten digits and six
// letters in both cases. HostNameVal_P_1 has 63: 52 letters, ten digits and the hyphen;
// HostNameVal_P_5 adds the dot and has 64.
static_assert(_tokBcmSipAbnf_WSP.count() == 2, "WSP");
static_assert(_tokBcmSipAbnf_DIGIT.count() == 10, "DIGIT");
static_assert(_tokBcmSipAbnf_HEXDIG.count() == 22, "HEXDIG");
static_assert(_tokBcmSipAbnf_Token_P_1.count() == 72, "Token_P_1");
static_assert(_tokBcmSipAbnf_HostNameVal_P_1.count() == 63, "HostNameVal_P_1");
static_assert(_tokBcmSipAbnf_HostNameVal_P_5.count() == 64, "HostNameVal_P_5");
static_assert(_tokBcmSipAbnf_HostName_P_1.count() == 67, "HostName_P_1");
static_assert(_tokBcmSipAbnf_SecQValue_P_10.count() == 1, "SecQValue_P_10");

namespace {
// The position of a word is its value: xdUEValType casts the index to BCM_UEValTypePrm, so
// reordering the words would change the decoded type.
constexpr const char *kUEValTypeWords[] = {"sig", "audio", "video", "application"};
}  // namespace

// A value outside the table gives null, which callers have to test before using the result as
// text.
const char *ueValTypeWord(uint32_t v) { return v < 4 ? kUEValTypeWords[v] : nullptr; }

}  // namespace bcmsipabnf

// Every literal of the grammar: a length byte, then the text. Rows by byte offset.
constexpr unsigned char BcmSipAbnf_BCM_CutArr[279] = {
    /*   0 */ 0,
    /*   1 */ 1,  ';',
    /*   3 */ 1,  ',',
    /*   5 */ 1,  '\t',
    /*   7 */ 1,  ' ',
    /*   9 */ 1,  ' ',
    /*  11 */ 1,  '=',
    /*  13 */ 1,  ' ',
    /*  15 */ 1,  'A',
    /*  17 */ 1,  'A',
    /*  19 */ 1,  '0',
    /*  21 */ 1,  '0',
    /*  23 */ 2,  '\r', '\n',
    /*  26 */ 1,  '=',
    /*  28 */ 1,  '[',
    /*  30 */ 1,  ']',
    /*  32 */ 1,  '0',
    /*  34 */ 1,  '0',
    /*  36 */ 1,  '\t',
    /*  38 */ 1,  '"',
    /*  40 */ 1,  '"',
    /*  42 */ 2,  '\\', '\0',
    /*  45 */ 1,  ';',
    /*  47 */ 1,  ',',
    /*  49 */ 1,  ';',
    /*  51 */ 4,  'c',  'c',  'f', '=',
    /*  56 */ 4,  'e',  'c',  'f', '=',
    /*  61 */ 11, 'i',  'c',  'i', 'd', '-', 'v', 'a', 'l', 'u', 'e', '=',
    /*  73 */ 1,  ';',
    /*  75 */ 18, 'i',  'c',  'i', 'd', '-', 'g', 'e', 'n', 'e', 'r', 'a', 't',
    'e',          'd',  '-',  'a', 't', '=',
    /*  94 */ 9,  'o',  'r',  'i', 'g', '-', 'i', 'o', 'i', '=',
    /* 104 */ 9,  't',  'e',  'r', 'm', '-', 'i', 'o', 'i', '=',
    /* 114 */ 4,  'c',  'h',  'a', '=',
    /* 119 */ 1,  ',',
    /* 121 */ 1,  ',',
    /* 123 */ 1,  ',',
    /* 125 */ 1,  ';',
    /* 127 */ 2,  'q',  '=',
    /* 130 */ 4,  'a',  'l',  'g', '=',
    /* 135 */ 5,  'p',  'r',  'o', 't', '=',
    /* 141 */ 4,  'm',  'o',  'd', '=',
    /* 146 */ 5,  'e',  'a',  'l', 'g', '=',
    /* 152 */ 6,  's',  'p',  'i', '-', 'c', '=',
    /* 159 */ 6,  's',  'p',  'i', '-', 's', '=',
    /* 166 */ 7,  'p',  'o',  'r', 't', '-', 'c', '=',
    /* 174 */ 7,  'p',  'o',  'r', 't', '-', 's', '=',
    /* 182 */ 1,  '*',
    /* 184 */ 1,  ';',
    /* 186 */ 17, '+',  'g',  '.', '3', 'g', 'p', 'p', '.', 'l', 'o', 'o', 'p',
    'b',          'a',  'c',  'k', '=',
    /* 204 */ 12, '+',  'g',  '.', '3', 'g', 'p', 'p', '.', 't', 'r', 'f', '=',
    /* 217 */ 21, '+',  'g',  '.', '3', 'g', 'p', 'p', '.', 'h', 'o', 'm', 'e',
    '-',          'v',  'i',  's', 'i', 't', 'e', 'd', '=',
    /* 239 */ 17, '+',  'g',  '.', '3', 'g', 'p', 'p', '.', 'i', 'c', 's', 'i',
    '-',          'r',  'e',  'f', '=',
    /* 257 */ 1,  ',',
    /* 259 */ 1,  ';',
    /* 261 */ 1,  ';',
    /* 263 */ 4,  's',  'r',  'c', '=',
    /* 268 */ 5,  'm',  's',  'r', 'c', '=',
    /* 274 */ 4,  'd',  's',  't', '=',
};

// One row for each top-level value, with the row's own index as its first member. The kind, the
// size and the functions of a row belong together: a List decoder treats the output place as a
// pointer to the first node, while a Record decoder clears sizeof bytes of it, so the size must be
// that of the type the decoder writes.
constexpr ApGlbSrc BcmSipAbnf_BCM_SrcArr[8] = {
    {0, 1, "BCM_PVisitNetIDValue", apVarType_List, sizeof(BCM_PVisitNetIDValue),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_PVisitNetIDValue,
     bcmsipabnf::_xepBcmSipAbnf_BCM_PVisitNetIDValue,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_PVisitNetIDValue},
    {1, 1, "BCM_PChargingFnAddrValue", apVarType_List, sizeof(BCM_PChargingFnAddrValue),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_PChargingFnAddrValue,
     bcmsipabnf::_xepBcmSipAbnf_BCM_PChargingFnAddrValue,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_PChargingFnAddrValue},
    {2, 1, "BCM_PChargingVectorValue", apVarType_Record, sizeof(BCM_PChargingVectorValue),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_PChargingVectorValue,
     bcmsipabnf::_xepBcmSipAbnf_BCM_PChargingVectorValue,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_PChargingVectorValue},
    {3, 1, "BCM_SecurityClient", apVarType_List, sizeof(BCM_SecurityClient),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_SecurityClient, bcmsipabnf::_xepBcmSipAbnf_BCM_SecurityClient,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_SecurityClient},
    {4, 1, "BCM_SecurityServer", apVarType_List, sizeof(BCM_SecurityServer),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_SecurityServer, bcmsipabnf::_xepBcmSipAbnf_BCM_SecurityServer,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_SecurityServer},
    {5, 1, "BCM_SecurityVerify", apVarType_List, sizeof(BCM_SecurityVerify),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_SecurityVerify, bcmsipabnf::_xepBcmSipAbnf_BCM_SecurityVerify,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_SecurityVerify},
    {6, 1, "BCM_TFeatureCapsValue", apVarType_Record, sizeof(BCM_TFeatureCapsValue),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_TFeatureCapsValue,
     bcmsipabnf::_xepBcmSipAbnf_BCM_TFeatureCapsValue,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_TFeatureCapsValue},
    {7, 1, "BCM_PUEFlowInfoValue", apVarType_List, sizeof(BCM_PUEFlowInfoValue),
     bcmsipabnf::_xdpBcmSipAbnf_BCM_PUEFlowInfoValue,
     bcmsipabnf::_xepBcmSipAbnf_BCM_PUEFlowInfoValue,
     bcmsipabnf::_xtpBcmSipAbnf_BCM_PUEFlowInfoValue},
};

// The initializers are positional, so the run of null members must keep its length for the tables
// and the count to land in their own members.
constexpr ApGlbEntry BcmSipAbnf_BCM_Entry = {apGlbKind_Generated,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             BcmSipAbnf_BCM_SrcArr,
                                             BcmSipAbnf_BCM_CutArr,
                                             BcmSipAbnf_PDUNum};

// The tables are handed out through an untyped pointer, so users of the codec need no knowledge of
// the entry's layout.
const void *const BcmSipAbnf = &BcmSipAbnf_BCM_Entry;

// ---------------------------------------------------------------------------------------------
// Decoders

namespace bcmsipabnf {

namespace {

// A NUL-terminated copy of n bytes, from the arena, into *field.
bool capText(ApGlb *g, char **field, const char *p, size_t n) {
  // One byte more than the text for the terminator: a token of 3 characters takes 4 bytes.
  char *copy = static_cast<char *>(takeBlockNoPlace(g, static_cast<uint32_t>(n + 1)));
  // *field is left untouched here. The cursor is not restored either; that is left to the caller,
  // which does it through matched.
  if (copy == nullptr) return false;
  memcpy(copy, p, n);
  copy[n] = '\0';
  *field = copy;
  // The selection points at the text in the input, not at the copy in the arena.
  g->mSelPtr = p;
  g->mSelLen = static_cast<uint16_t>(n);
  return true;
}

// A cleared list node from the arena, or null (error 20).
template <class Node>
Node *newNode(ApGlb *g) {
  Node *n = static_cast<Node *>(takeBlockNoPlace(g, sizeof(Node)));
  // Clearing sets next to null, so a node appended as the last one ends its list without a further
  // write.
  if (n != nullptr) memset(static_cast<void *>(n), 0, sizeof(Node));
  return n;
}

// SEMI, COMMA, EQUAL: SWS c SWS, taken whole or not at all.
bool sep(ApGlb *g, char c) {
  // The position is kept from before the white space, as takeSws may move the cursor although the
  // separator turns out to be missing. For c = ';' the input " ; x" leaves the cursor at x, while
  // " x" leaves it at the space.
  const char *at = g->mInPtr;
  takeSws(g);
  if (take(g, c)) {
    takeSws(g);
    return true;
  }
  g->mInPtr = at;
  return false;
}
// These wrappers give the separators a common signature, so that rounds can take them as an
// argument.
bool semi(ApGlb *g) { return sep(g, ';'); }
bool comma(ApGlb *g) { return sep(g, ','); }
bool equal(ApGlb *g) { return sep(g, '='); }

// Rounds of ( separator element ), at most max, each appended at *tail once it matched; the
// round that fails leaves the cursor before its separator.
template <class Node, class Sep, class El>
uint32_t rounds(ApGlb *g, Node **&tail, Sep &&separator, El &&element, uint32_t max) {
  // tail is a reference to the caller's pointer and stays at the last link, so nodes are appended
  // without walking the list. On ";a=1;b=2," with GenPrm elements two rounds match and the cursor
  // rests at the comma.
  uint32_t n = 0;
  while (n < max) {
    const char *at = g->mInPtr;
    if (!separator(g)) break;
    // The node is taken before the element is tried, so a round that fails has used arena space
    // for a node that is never linked.
    Node *node = newNode<Node>(g);
    // An exhausted arena and a plain mismatch both just end the loop. The count does not tell them
    // apart, which is why the top-level decoders look at mErrNo afterwards.
    if (node == nullptr || element(g, &node->value) != kMatch) {
      g->mInPtr = at;
      break;
    }
    *tail = node;
    tail = &node->next;
    ++n;
  }
  return n;
}

// hexseq = hex4 *( ":" hex4 ), hex4 = 1*4HEXDIG
bool matchHexSeq(ApGlb *g) {
  if (!takeUpTo(g, _tokBcmSipAbnf_HEXDIG, 4)) return false;
  for (;;) {
    // The colon is given back when no hex digit follows it. In "20:1::5" the sequence ends after
    // "20:1", and matchHexPart then finds the "::" whole.
    const char *at = g->mInPtr;
    if (!take(g, ':') || !takeUpTo(g, _tokBcmSipAbnf_HEXDIG, 4)) {
      g->mInPtr = at;
      return true;
    }
  }
}

// hexpart = hexseq [ "::" [ hexseq ] ] / "::" [ hexseq ]
bool matchHexPart(ApGlb *g) {
  if (matchHexSeq(g)) {
    // The result is ignored because the part after "::" is optional: "fe80::" is complete as it
    // stands.
    if (takeExact(g, "::", 2)) matchHexSeq(g);
    return true;
  }
  if (!takeExact(g, "::", 2)) return false;
  matchHexSeq(g);
  return true;
}

// IPv6reference = "[" hexpart [ ":" IPv4address ] "]"; the text between the brackets.
bool matchIpv6Ref(ApGlb *g) {
  const char *start = g->mInPtr;
  // A failure anywhere inside falls through to the common rewind below, so the caller sees either
  // the whole bracketed text consumed or nothing.
  if (take(g, '[') && matchHexPart(g)) {
    const char *at = g->mInPtr;
    if (!(take(g, ':') && matchIpv4(g))) g->mInPtr = at;
    if (take(g, ']')) return true;
  }
  g->mInPtr = start;
  return false;
}

// HostNameVal = 1*( alphanum / "-" ) "." 1*( alphanum / "-" / "." )
bool matchHostNameVal(ApGlb *g) {
  const char *start = g->mInPtr;
  // The first class has no dot, so the first run stops at the dot the rule demands, and the second
  // run takes any further ones. "a.b.c" splits into "a", "." and "b.c"; "abc" has no dot and does
  // not match.
  if (takeRun1(g, _tokBcmSipAbnf_HostNameVal_P_1) && take(g, '.') &&
      takeRun1(g, _tokBcmSipAbnf_HostNameVal_P_5))
    return true;
  g->mInPtr = start;
  return false;
}

// Turns a yes or no into a decoder result and puts the cursor back on failure. Used around
// capText, it makes an exhausted arena look like a mismatch, with mErrNo telling the difference.
uint16_t matched(ApGlb *g, const char *start, bool ok) {
  if (ok) return kMatch;
  g->mInPtr = start;
  return kNoMatch;
}

}  // namespace

// QStr = DQUOTE *( qdtext / quoted-pair ) DQUOTE SWS, at most 128 bytes between the quotes.
uint16_t _xdBcmSipAbnf_BCM_QStr(ApGlb *g, BCM_QStr *rec) {
  const char *start = g->mInPtr;
  if (!takeQuoted(g)) return kNoMatch;
  // The two quotes are not counted: "abc" in quotes spans 5 bytes and gives 3.
  size_t n = static_cast<size_t>(g->mInPtr - start) - 2;
  // The length is tested before the copy because the text goes into a fixed array in the record
  // and not into the arena. A longer string is refused, not cut.
  if (n > kBcmQStrMax) {
    g->mInPtr = start;
    return kNoMatch;
  }
  // The bytes are copied as they stand, so a quoted pair keeps its backslash. No terminator is
  // written; readers must go by length.
  memcpy(rec->value, start + 1, n);
  rec->length = static_cast<uint16_t>(n);
  // The selection is set before the trailing white space is skipped, so it covers just the text
  // between the quotes.
  g->mSelPtr = start + 1;
  g->mSelLen = rec->length;
  takeSws(g);
  return kMatch;
}

// Token = 1*( token character )
uint16_t _xdBcmSipAbnf_BCM_Token(ApGlb *g, char **rec) {
  const char *start = g->mInPtr;
  if (!takeRun1(g, _tokBcmSipAbnf_Token_P_1)) return kNoMatch;
  // The copy is made after the run is known, so its length is the distance the cursor moved.
  return matched(g, start, capText(g, rec, start, static_cast<size_t>(g->mInPtr - start)));
}

// HostVal = IPv4address / IPv6reference / HostNameVal, the first character choosing which
// forms are tried.
uint16_t _xdBcmSipAbnf_BCM_HostVal(ApGlb *g, BCM_HostVal *rec) {
  const char *start = g->mInPtr;
  int c = peek(g);
  if (_tokBcmSipAbnf_DIGIT.has(c) && matchIpv4(g)) {
    rec->choice = BCM_HostVal_mIpv4_chosen;
    return matched(g, start,
                   capText(g, &rec->u.mIpv4, start, static_cast<size_t>(g->mInPtr - start)));
  }
  // A bracket opens no other form, so a failed match here is final.
  if (c == '[') {
    if (!matchIpv6Ref(g)) return kNoMatch;
    rec->choice = BCM_HostVal_mIpv6literal_chosen;
    // The brackets are consumed but not stored: "[::1]" moves the cursor by 5, and the 3
    // characters "::1" are copied.
    return matched(
        g, start,
        capText(g, &rec->u.mIpv6literal, start + 1, static_cast<size_t>(g->mInPtr - start - 2)));
  }
  if ((_tokBcmSipAbnf_DIGIT.has(c) || isAlpha(c) || c == '-') && matchHostNameVal(g)) {
    rec->choice = BCM_HostVal_mHostNameVal_chosen;
    return matched(g, start,
                   capText(g, &rec->u.mHostNameVal, start, static_cast<size_t>(g->mInPtr - start)));
  }
  return kNoMatch;
}

// GenVal = HostVal / QStr / Token
uint16_t _xdBcmSipAbnf_BCM_GenVal(ApGlb *g, BCM_GenVal *rec) {
  // The host is tried before the token because a token could also match much of what a host looks
  // like: "a.b" is stored as a host, and "abc", lacking a dot, falls through to the token. A host
  // that matches just the front of a longer value is kept, and the rest is left to the enclosing
  // rule.
  int c = peek(g);
  if (c == '"') {
    rec->choice = BCM_GenVal_mQStr_chosen;
    if (_xdBcmSipAbnf_BCM_QStr(g, &rec->u.mQStr) == kMatch) return kMatch;
  } else if (c == '[' || _tokBcmSipAbnf_HostNameVal_P_1.has(c)) {
    rec->choice = BCM_GenVal_mHostVal_chosen;
    if (_xdBcmSipAbnf_BCM_HostVal(g, &rec->u.mHostVal) == kMatch) return kMatch;
    // Without this test an exhausted arena would be taken for a mismatch and the same text tried
    // again as a token.
    if (g->mErrNo == apErr_Arena) return kNoMatch;
  }
  // This replaces the choice set by a failed attempt above, so choice and union have meaning only
  // when the result is kMatch.
  rec->choice = BCM_GenVal_mToken_chosen;
  return _xdBcmSipAbnf_BCM_Token(g, &rec->u.mToken);
}

// GenPrm = Token [ EQUAL GenVal ]; an "=" without a value is left to the enclosing rule.
uint16_t _xdBcmSipAbnf_BCM_GenPrm(ApGlb *g, BCM_GenPrm *rec) {
  // Cleared here as well as in newNode, because the record need not come from a list node.
  rec->bit_mask = 0;
  if (_xdBcmSipAbnf_BCM_Token(g, &rec->mPrmName) != kMatch) return kNoMatch;
  // Marks the end of the name. For "a=;b" the "=" matches but no value follows, so the cursor
  // returns to just behind "a", and the parameter counts as one without a value.
  const char *at = g->mInPtr;
  if (equal(g) && _xdBcmSipAbnf_BCM_GenVal(g, &rec->mPrmValue) == kMatch) {
    rec->bit_mask |= BCM_GenPrm_mPrmValue_present;
    return kMatch;
  }
  g->mInPtr = at;
  // This is also the result when the arena ran out inside the value; the top-level decoders catch
  // that through mErrNo.
  return kMatch;
}

// GenParmList = 1*( SEMI GenPrm ), appended behind *rec.
uint16_t _xdBcmSipAbnf_BCM_GenParmList(ApGlb *g, BCM_GenParmList_ **rec) {
  // *rec is written when the first round matches and not otherwise, so the caller has to set it to
  // null beforehand, as xdVNetworkSpec does.
  BCM_GenParmList_ **tail = rec;
  uint32_t n = rounds(g, tail, semi, _xdBcmSipAbnf_BCM_GenPrm, UINT32_MAX);
  return n != 0 ? kMatch : kNoMatch;
}

namespace {

// VNetworkSpec = ( Token / QStr ) *( SEMI GenPrm )
uint16_t xdVNetworkSpec(ApGlb *g, BCM_VNetworkSpec *rec) {
  rec->bit_mask = 0;
  rec->mGenParmList = nullptr;
  int c = peek(g);
  // The first character decides between the two forms, and there is no second attempt: a quoted
  // string that is too long fails the element.
  if (_tokBcmSipAbnf_Token_P_1.has(c)) {
    rec->choice = BCM_VNetworkSpec_mToken_chosen;
    if (_xdBcmSipAbnf_BCM_Token(g, &rec->u.mToken) != kMatch) return kNoMatch;
  } else if (c == '"') {
    rec->choice = BCM_VNetworkSpec_mQStr_chosen;
    if (_xdBcmSipAbnf_BCM_QStr(g, &rec->u.mQStr) != kMatch) return kNoMatch;
  } else {
    return kNoMatch;
  }
  // The parameters are optional, so a list without any leaves the bit clear and the element still
  // matches.
  if (_xdBcmSipAbnf_BCM_GenParmList(g, &rec->mGenParmList) == kMatch)
    rec->bit_mask |= BCM_VNetworkSpec_mGenParmList_present;
  return kMatch;
}

// literal EQUAL GenVal: the form of every named parameter of Feature-Caps and P-UE-Flow-Info.
bool namedVal(ApGlb *g, const char *lit, size_t n, BCM_GenVal *rec) {
  const char *start = g->mInPtr;
  // The "=" must follow the literal directly or after white space, which keeps a longer name from
  // being mistaken for a known one. For "ccfx=1" the literal "ccf" matches, equal fails at the
  // "x", and the rewind lets the caller try the generic form on the whole name.
  if (takeNoCase(g, lit, n) && equal(g) && _xdBcmSipAbnf_BCM_GenVal(g, rec) == kMatch) return true;
  g->mInPtr = start;
  return false;
}

// TFeaCapsPrm = loopback / trf / visited / icsi
uint16_t xdTFeaCapsPrm(ApGlb *g, BCM_TFeaCapsPrm *rec) {
  // mLen counts the characters of mLit without its NUL, 11 for "+g.3gpp.trf", and must change
  // together with the text.
  struct Alt {
    const char *mLit;
    size_t mLen;
    uint16_t mChoice;
  };
  static constexpr Alt kAlts[] = {
      {"+g.3gpp.loopback", 16, BCM_TFeaCapsPrm_mloopback_chosen},
      {"+g.3gpp.trf", 11, BCM_TFeaCapsPrm_mtrf_chosen},
      {"+g.3gpp.home-visited", 20, BCM_TFeaCapsPrm_mvisited_chosen},
      {"+g.3gpp.icsi-ref", 16, BCM_TFeaCapsPrm_micsi_chosen},
  };
  // The four members share the generic value's place in the union.
  static_assert(offsetof(BCM_TFeaCapsPrm, u.mtrf) == offsetof(BCM_TFeaCapsPrm, u.mloopback) &&
                    offsetof(BCM_TFeaCapsPrm, u.micsi) == offsetof(BCM_TFeaCapsPrm, u.mloopback),
                "Feature-Caps members");
  // The choice is set before each attempt and overwritten by the next, so the one that stands on
  // kMatch belongs to the literal that matched.
  for (const Alt &a : kAlts) {
    rec->choice = a.mChoice;
    if (namedVal(g, a.mLit, a.mLen, &rec->u.mloopback)) return kMatch;
    if (g->mErrNo == apErr_Arena) return kNoMatch;
  }
  // There is no generic form to fall back on. An indicator not in the table ends the enclosing
  // list, with the cursor before its semicolon.
  return kNoMatch;
}

// UEValVecPrm = src / msrc / dst
uint16_t xdUEValVecPrm(ApGlb *g, BCM_UEValVecPrm *rec) {
  struct Alt {
    const char *mLit;
    size_t mLen;
    uint16_t mChoice;
  };
  // The order is free here, since no name is the beginning of another: "src" and "msrc" differ in
  // their first letter.
  static constexpr Alt kAlts[] = {
      {"src", 3, BCM_UEValVecPrm_msrc_chosen},
      {"msrc", 4, BCM_UEValVecPrm_mmsrc_chosen},
      {"dst", 3, BCM_UEValVecPrm_mdst_chosen},
  };
  static_assert(offsetof(BCM_UEValVecPrm, u.mmsrc) == offsetof(BCM_UEValVecPrm, u.msrc) &&
                    offsetof(BCM_UEValVecPrm, u.mdst) == offsetof(BCM_UEValVecPrm, u.msrc),
                "UE flow members");
  for (const Alt &a : kAlts) {
    rec->choice = a.mChoice;
    if (namedVal(g, a.mLit, a.mLen, &rec->u.msrc)) return kMatch;
    // An exhausted arena ends the search at once, because the remaining names cannot succeed for a
    // reason that has nothing to do with the text.
    if (g->mErrNo == apErr_Arena) return kNoMatch;
  }
  return kNoMatch;
}

// UEValType = UEValTypePrm [ SEMI UEValVecPrm *( SEMI UEValVecPrm ) ]; the word is taken
// without looking at what follows it.
uint16_t xdUEValType(ApGlb *g, BCM_UEValType *rec) {
  // Set to null before the rounds, which write it when a first parameter matches.
  rec->mUEValList = nullptr;
  uint32_t v = 0;
  for (; v < 4; ++v) {
    const char *w = kUEValTypeWords[v];
    // The words are tried in table order, and v keeps the index of the one found: "audio" gives 1.
    // Leaving the loop with v at 4 means that none matched.
    if (takeNoCase(g, w, strlen(w))) break;
  }
  if (v == 4) return kNoMatch;
  rec->mUEValTypePrm = static_cast<BCM_UEValTypePrm>(v);
  BCM_UEValList_ **tail = &rec->mUEValList;
  // The count is not needed: a type without parameters is valid, and a null list says so.
  rounds(g, tail, semi, xdUEValVecPrm, UINT32_MAX);
  return kMatch;
}

// A list root: the first element, then rounds of ( COMMA element ).
template <class Node, class El>
uint16_t listRoot(ApGlb *g, El &&element) {
  // For a list value the output place holds just the pointer to the first node. It is set to null
  // before anything is tried, so a first element that fails leaves an empty list behind.
  Node **slot = reinterpret_cast<Node **>(g->mDecMsg);
  *slot = nullptr;
  Node *first = newNode<Node>(g);
  if (first == nullptr || element(g, &first->value) != kMatch) return kNoMatch;
  *slot = first;
  Node **tail = &first->next;
  // Text that fits no further element is not an error at this point; the cursor stays before the
  // comma that led to it.
  rounds(g, tail, comma, element, UINT32_MAX);
  // An arena that ran out fails the whole value, whatever matched before.
  return g->mErrNo == apErr_Arena ? kNoMatch : kMatch;
}

// The most indicators one Feature-Caps value may hold, and vector parameters one
// P-Charging-Vector value may hold after its icid-value.
constexpr uint32_t kFeaCapsMax = 9998;
// Reaching the limit raises no error: rounds stops counting and leaves the cursor before the next
// separator.
constexpr uint32_t kChgVecPrmMax = 9998;

// ChargeAddrPrm = ccf / ecf / GenPrm, the first character choosing which named form is tried.
uint16_t xdChargeAddrPrm(ApGlb *g, BCM_ChargeAddrPrm *rec) {
  // Both named forms are decoded by the same call into a generic value; the check makes sure that
  // the two members lie at the same offset.
  static_assert(offsetof(BCM_ChargeAddrPrm, u.mEcfPrm) == offsetof(BCM_ChargeAddrPrm, u.mCcfPrm),
                "charge-address members");
  int c = peek(g);
  // The first character merely spares a useless comparison. "code=1" also enters this branch,
  // fails on the literal and is decoded as a generic parameter.
  if (c == 'c' || c == 'C') {
    rec->choice = BCM_ChargeAddrPrm_mCcfPrm_chosen;
    if (namedVal(g, "ccf", 3, &rec->u.mCcfPrm)) return kMatch;
  } else if (c == 'e' || c == 'E') {
    rec->choice = BCM_ChargeAddrPrm_mEcfPrm_chosen;
    if (namedVal(g, "ecf", 3, &rec->u.mEcfPrm)) return kMatch;
  }
  // Covers both branches above, so that the generic form is not tried on a spent arena.
  if (g->mErrNo == apErr_Arena) return kNoMatch;
  rec->choice = BCM_ChargeAddrPrm_mGenPrm_chosen;
  return _xdBcmSipAbnf_BCM_GenPrm(g, &rec->u.mGenPrm);
}

// Host = IPv4address / IPv6reference / 1*( host-name character ): the host of
// icid-generated-at, told by its first character; the host name needs no dot.
uint16_t xdHost(ApGlb *g, BCM_Host *rec) {
  const char *start = g->mInPtr;
  int c = peek(g);
  // As in HostVal, a digit may also begin a host name, so a failed address match goes on to the
  // run below.
  if (_tokBcmSipAbnf_DIGIT.has(c) && matchIpv4(g)) {
    rec->choice = BCM_Host_mIpv4_chosen;
    return matched(g, start,
                   capText(g, &rec->u.mIpv4, start, static_cast<size_t>(g->mInPtr - start)));
  }
  // The bracket test and the match form one condition, so a malformed reference is not refused
  // here but handed to the host-name run.
  if (c == '[' && matchIpv6Ref(g)) {
    rec->choice = BCM_Host_mIpv6literal_chosen;
    return matched(
        g, start,
        capText(g, &rec->u.mIpv6literal, start + 1, static_cast<size_t>(g->mInPtr - start - 2)));
  }
  // A single run without a required dot, so a one-label name such as "node1" is accepted here
  // where HostNameVal would refuse it.
  if (!takeRun1(g, _tokBcmSipAbnf_HostName_P_1)) return kNoMatch;
  rec->choice = BCM_Host_mHostName_chosen;
  return matched(g, start,
                 capText(g, &rec->u.mHostName, start, static_cast<size_t>(g->mInPtr - start)));
}

// PChgVecPrm = icid-generated-at / orig-ioi / term-ioi / cha / GenPrm, the first character
// choosing which named form is tried.
uint16_t xdPChgVecPrm(ApGlb *g, BCM_PChgVecPrm *rec) {
  static_assert(offsetof(BCM_PChgVecPrm, u.mTermIoi) == offsetof(BCM_PChgVecPrm, u.mOrigIoi) &&
                    offsetof(BCM_PChgVecPrm, u.mChaParm) == offsetof(BCM_PChgVecPrm, u.mOrigIoi),
                "vector members");
  // Needed for the icid-generated-at case alone, as namedVal restores the cursor itself.
  const char *start = g->mInPtr;
  bool ok = false;
  switch (peek(g)) {
    case 'c':
    case 'C':
      rec->choice = BCM_PChgVecPrm_mChaParm_chosen;
      // "charge=1" matches the three letters and then fails at the "r" where "=" is expected;
      // namedVal rewinds, and the parameter is decoded as a generic one named "charge".
      ok = namedVal(g, "cha", 3, &rec->u.mChaParm);
      break;
    case 'i':
    case 'I':
      rec->choice = BCM_PChgVecPrm_mIcidGenAddr_chosen;
      // Spelled out instead of using namedVal because the value is a host and not a generic value.
      // A quoted string is therefore no named match here, though the generic form below can still
      // take it.
      ok = takeNoCase(g, "icid-generated-at", 17) && equal(g) &&
           xdHost(g, &rec->u.mIcidGenAddr) == kMatch;
      if (!ok) g->mInPtr = start;
      break;
    case 'o':
    case 'O':
      rec->choice = BCM_PChgVecPrm_mOrigIoi_chosen;
      ok = namedVal(g, "orig-ioi", 8, &rec->u.mOrigIoi);
      break;
    case 't':
    case 'T':
      rec->choice = BCM_PChgVecPrm_mTermIoi_chosen;
      ok = namedVal(g, "term-ioi", 8, &rec->u.mTermIoi);
      break;
    // Other first characters leave ok false and go straight to the generic form.
    default:
      break;
  }
  if (ok) return kMatch;
  // Has to stand before the generic attempt: a known parameter that failed for lack of memory
  // would otherwise be retried as a generic one.
  if (g->mErrNo == apErr_Arena) return kNoMatch;
  rec->choice = BCM_PChgVecPrm_mGenPrm_chosen;
  return _xdBcmSipAbnf_BCM_GenPrm(g, &rec->u.mGenPrm);
}

}  // namespace

// PChargingFnAddrValue = ChargeAddrPrm *( SEMI ChargeAddrPrm ); the first node is taken
// before the text is looked at.
uint16_t _xdpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb *g) {
  // This follows the same steps as listRoot, but its elements are separated by semicolons, and
  // listRoot is bound to the comma.
  auto **slot = reinterpret_cast<BCM_PChargingFnAddrValue_ **>(g->mDecMsg);
  *slot = nullptr;
  auto *first = newNode<BCM_PChargingFnAddrValue_>(g);
  // The first element is required. If it fails, the list pointer stays null and the value does not
  // match.
  if (first == nullptr || xdChargeAddrPrm(g, &first->value) != kMatch) return kNoMatch;
  *slot = first;
  BCM_PChargingFnAddrValue_ **tail = &first->next;
  rounds(g, tail, semi, xdChargeAddrPrm, UINT32_MAX);
  // rounds reports no cause when it stops, so the error number is what separates a list that ended
  // from one cut short by the arena.
  return g->mErrNo == apErr_Arena ? kNoMatch : kMatch;
}

// PChargingVectorValue = "icid-value" EQUAL GenVal *( SEMI PChgVecPrm )
uint16_t _xdpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb *g) {
  auto *rec = reinterpret_cast<BCM_PChargingVectorValue *>(g->mDecMsg);
  // The whole record is cleared, which gives a null list and an empty bit_mask if no parameter
  // follows.
  memset(static_cast<void *>(rec), 0, sizeof(*rec));
  // icid-value is mandatory and must come first; in a later position it would be read as a generic
  // parameter.
  if (!namedVal(g, "icid-value", 10, &rec->mIcidVal)) return kNoMatch;
  BCM_PChgVecPrmList_ **tail = &rec->mPChgVecPrmList;
  // The bit is set when at least one round matched, so it agrees with the list pointer being
  // non-null.
  if (rounds(g, tail, semi, xdPChgVecPrm, kChgVecPrmMax) != 0)
    rec->bit_mask |= BCM_PChargingVectorValue_mPChgVecPrmList_present;
  return g->mErrNo == apErr_Arena ? kNoMatch : kMatch;
}

uint16_t _xdpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb *g) {
  // Commas separate the networks. The semicolon parameters of each one are consumed inside
  // xdVNetworkSpec before the next comma is looked for.
  return listRoot<BCM_PVisitNetIDValue_>(g, xdVNetworkSpec);
}

// TFeatureCapsValue = "*" [ TFeaCapsPrmList ], TFeaCapsPrmList = 1*( SEMI TFeaCapsPrm )
uint16_t _xdpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb *g) {
  auto *rec = reinterpret_cast<BCM_TFeatureCapsValue *>(g->mDecMsg);
  memset(static_cast<void *>(rec), 0, sizeof(*rec));
  // The star alone is a complete value; the indicators behind it are optional.
  if (!take(g, '*')) return kNoMatch;
  BCM_TFeaCapsPrmList_ **tail = &rec->mTFeaCapsPrmList;
  // An unknown indicator ends the rounds, and those before it are kept: the value still matches,
  // with the cursor before the semicolon of the unknown one.
  if (rounds(g, tail, semi, xdTFeaCapsPrm, kFeaCapsMax) != 0)
    rec->bit_mask |= BCM_TFeatureCapsValue_mTFeaCapsPrmList_present;
  return g->mErrNo == apErr_Arena ? kNoMatch : kMatch;
}

uint16_t _xdpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb *g) {
  // In "audio;src=a,video" the first element takes everything up to the comma, and the second is a
  // bare type with a null parameter list.
  return listRoot<BCM_PUEFlowInfoValue_>(g, xdUEValType);
}

}  // namespace bcmsipabnf
