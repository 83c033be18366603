// The feature-parameter codec: its tables and its decoders. Decoding follows the grammar as a
// parsing expression: alternatives in order, the first match kept and never retried, greedy
// repetitions; keywords and base tags match as prefixes of the text. Every node and text comes
// from the caller's arena as it is matched (no pointer places); an arena that runs out sets
// error 20 and fails the rule. The caller's text is only read: numbers are converted from a
// copy of their digits.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "app/QALM/FeatPrefAbnfInt.h"

using namespace aprt;

namespace featprefabnf {

// These counts stop the build when an edit adds bytes to a class or drops some. Swapping one byte
// for another keeps the count and passes, so a changed class still has to be checked by hand.
static_assert(_tokFeatPrefAbnf_WSP.count() == 2, "WSP");
static_assert(_tokFeatPrefAbnf_DIGIT.count() == 10, "DIGIT");
static_assert(_tokFeatPrefAbnf_HEXDIG.count() == 22, "HEXDIG");
static_assert(_tokFeatPrefAbnf_Token_P_1.count() == 72, "Token_P_1");
static_assert(_tokFeatPrefAbnf_TokenNobang_P_1.count() == 74, "TokenNobang_P_1");
static_assert(_tokFeatPrefAbnf_TokenEChar.count() == 204, "TokenEChar");
static_assert(_tokFeatPrefAbnf_Scheme_P_2.count() == 65, "Scheme_P_2");
static_assert(_tokFeatPrefAbnf_HostNameVal_P_1.count() == 63, "HostNameVal_P_1");
static_assert(_tokFeatPrefAbnf_HostNameVal_P_5.count() == 64, "HostNameVal_P_5");
static_assert(_tokFeatPrefAbnf_Authority_P_2.count() == 251, "Authority_P_2");
static_assert(_tokFeatPrefAbnf_AuthorityNP_P_2.count() == 250, "AuthorityNP_P_2");
static_assert(_tokFeatPrefAbnf_CpQ_P_13.count() == 1, "CpQ_P_13");

}  // namespace featprefabnf

// Every literal of the grammar: a length byte, then the text. Rows by byte offset.
constexpr unsigned char FeatPrefAbnf_FP_CutArr[148] = {
    /*   0 */ 0,
    /*   1 */ 1, ';',
    /*   3 */ 1, ',',
    /*   5 */ 1, '\t',
    /*   7 */ 1, ' ',
    /*   9 */ 1, ' ',
    /*  11 */ 1, '=',
    /*  13 */ 1, '"',
    /*  15 */ 1, '"',
    /*  17 */ 1, '>',
    /*  19 */ 1, ' ',
    /*  21 */ 1, 'A',
    /*  23 */ 1, 'A',
    /*  25 */ 1, '0',
    /*  27 */ 1, ';',
    /*  29 */ 1, 'A',
    /*  31 */ 1, '-',
    /*  33 */ 3, '%',  '0',  '0',
    /*  37 */ 1, '0',
    /*  39 */ 1, '\0',
    /*  41 */ 2, '\r', '\n',
    /*  44 */ 1, '=',
    /*  46 */ 1, '[',
    /*  48 */ 1, ']',
    /*  50 */ 1, '0',
    /*  52 */ 1, '0',
    /*  54 */ 1, '\t',
    /*  56 */ 1, '"',
    /*  58 */ 1, '"',
    /*  60 */ 2, '\\', '\0',
    /*  63 */ 1, ';',
    /*  65 */ 2, 'q',  '=',
    /*  68 */ 8, 'e',  'x',  'p', 'i', 'r', 'e', 's', '=',
    /*  77 */ 1, '<',
    /*  79 */ 1, '>',
    /*  81 */ 1, 'A',
    /*  83 */ 1, 'A',
    /*  85 */ 1, ':',
    /*  87 */ 1, '/',
    /*  89 */ 1, '?',
    /*  91 */ 1, '/',
    /*  93 */ 1, '/',
    /*  95 */ 1, '/',
    /*  97 */ 1, '/',
    /*  99 */ 1, ';',
    /* 101 */ 1, 'A',
    /* 103 */ 1, ':',
    /* 105 */ 1, '/',
    /* 107 */ 1, '/',
    /* 109 */ 1, '/',
    /* 111 */ 1, '/',
    /* 113 */ 1, '/',
    /* 115 */ 1, '/',
    /* 117 */ 1, 'A',
    /* 119 */ 2, '=',  '"',
    /* 122 */ 1, '"',
    /* 124 */ 1, '+',
    /* 126 */ 1, ',',
    /* 128 */ 1, '<',
    /* 130 */ 1, '>',
    /* 132 */ 1, '!',
    /* 134 */ 1, '#',
    /* 136 */ 1, ',',
    /* 138 */ 1, '*',
    /* 140 */ 1, ';',
    /* 142 */ 1, ',',
    /* 144 */ 1, '*',
    /* 146 */ 1, ';',
};

// Row offsets are counted by hand, so a row inserted in the table shifts every row after it. This
// checks the length byte and one text byte of three named rows, and that the last byte, at 147, is
// still the ";" of the last row.
static_assert(FeatPrefAbnf_FP_CutArr[featprefabnf::kCutQ] == 2 &&
                  FeatPrefAbnf_FP_CutArr[featprefabnf::kCutQ + 1] == 'q' &&
                  FeatPrefAbnf_FP_CutArr[featprefabnf::kCutExpires] == 8 &&
                  FeatPrefAbnf_FP_CutArr[featprefabnf::kCutExpires + 8] == '=' &&
                  FeatPrefAbnf_FP_CutArr[featprefabnf::kCutEqQuote] == 2 &&
                  FeatPrefAbnf_FP_CutArr[featprefabnf::kCutEqQuote + 2] == '"' &&
                  FeatPrefAbnf_FP_CutArr[147] == ';',
              "literal rows the writer copies");

// One row for each root: its number, name, kind, record size and three functions. The two list
// roots have a record that is just the head pointer of a list, which starList writes at the start
// of the decoded message; the Contact root fills a full record there.
constexpr ApGlbSrc FeatPrefAbnf_FP_SrcArr[3] = {
    {FP_ContactValue_PDU, 1, "FP_ContactValue", apVarType_Record, sizeof(FP_ContactValue),
     featprefabnf::_xdpFeatPrefAbnf_FP_ContactValue, featprefabnf::_xepFeatPrefAbnf_FP_ContactValue,
     featprefabnf::_xtpFeatPrefAbnf_FP_ContactValue},
    {FP_AcceptContactValue_PDU, 1, "FP_AcceptContactValue", apVarType_List,
     sizeof(FP_AcceptContactValue), featprefabnf::_xdpFeatPrefAbnf_FP_AcceptContactValue,
     featprefabnf::_xepFeatPrefAbnf_FP_AcceptContactValue,
     featprefabnf::_xtpFeatPrefAbnf_FP_AcceptContactValue},
    {FP_RejectContactValue_PDU, 1, "FP_RejectContactValue", apVarType_List,
     sizeof(FP_RejectContactValue), featprefabnf::_xdpFeatPrefAbnf_FP_RejectContactValue,
     featprefabnf::_xepFeatPrefAbnf_FP_RejectContactValue,
     featprefabnf::_xtpFeatPrefAbnf_FP_RejectContactValue},
};

// Initialised by position: the run of null members has to match the declaration of ApGlbEntry in
// number and order, or the three tables at the end land in the wrong members.
constexpr ApGlbEntry FeatPrefAbnf_FP_Entry = {
    apGlbKind_Generated,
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
    FeatPrefAbnf_FP_SrcArr,
    FeatPrefAbnf_FP_CutArr,
    FeatPrefAbnf_PDUNum,
};

const ApGlbEntry *const FeatPrefAbnf = &FeatPrefAbnf_FP_Entry;

// ---------------------------------------------------------------------------------------------
// Decoders

namespace featprefabnf {

namespace {

// The byte classes of the URI grammar.
constexpr ApClass kSegment =
    ApClass().with("!$=_~").range(0x26, 0x3B).range(0x40, 0x5A).range(0x61, 0x7A);
// The class for a URI written without angle brackets: kSegment less ",", "/" and ";". Without
// that, the URI would swallow the parameters behind it or run into the next list element.
constexpr ApClass kSegmentNP = ApClass()
                                   .with("!$=_~")
                                   .range(0x26, 0x2B)
                                   .range(0x2D, 0x2E)
                                   .range(0x30, 0x3A)
                                   .range(0x40, 0x5A)
                                   .range(0x61, 0x7A);
// kSegment plus "?": the range starts at 0x3F here instead of 0x40, which gives 81 bytes against
// 80.
constexpr ApClass kUric =
    ApClass().with("!$=_~").range(0x26, 0x3B).range(0x3F, 0x5A).range(0x61, 0x7A);
// kUric less ",", ";" and "?", so 78 bytes. In "sip:a@b;q=0.5" the opaque part is "a@b" and the
// ";" is left for the parameter list.
constexpr ApClass kUricNP =
    ApClass().with("!$=_~").range(0x26, 0x2B).range(0x2D, 0x3A).range(0x40, 0x5A).range(0x61, 0x7A);
// The byte after "scheme:" that opens an opaque part.
constexpr ApClass kOpaqueFirst = ApClass().range(0x21, 0x7E).without("\"#<>[\\]^`{|}");
// The first byte of an authority: no white space, no line end, nothing above 0x7F.
constexpr ApClass kAuthorityFirst = ApClass().range(0x00, 0x7F).without("\t\n\r ");
// String values between "<" and ">", besides quoted pairs.
constexpr ApClass kStringValue =
    ApClass().with("\t\n\r =").with("!").range(0x23, 0x3B).range(0x3F, 0x5B).range(0x5D, 0xFF);
constexpr ApClass kAlpha = ApClass().range('A', 'Z').range('a', 'z');
constexpr ApClass kOtherTag =
    ApClass().range('A', 'Z').range('a', 'z').range('0', '9').with("!%'-.");

static_assert(kSegment.count() == 80 && kSegmentNP.count() == 77 && kUric.count() == 81 &&
                  kUricNP.count() == 78,
              "URI classes");
// The sum follows the pieces: four white-space bytes, "!", 0x23 to 0x3B, "=", 0x3F to 0x5B and
// 0x5D to 0xFF, 223 in all. The double quote, "<", ">" and the backslash stay out; a backslash can
// enter only as the start of a quoted pair.
static_assert(kStringValue.count() == 4 + 1 + 25 + 1 + 29 + 163, "string value bytes");

// The RFC 3840 base tags, matched exactly and as prefixes, in the grammar's order.
struct BaseTag {
  // The names are compared by case: "Audio" is no base tag and ends up as a generic parameter.
  const char *mName;
  // Must be the length of mName without its NUL, because this many bytes are compared, copied and
  // consumed.
  size_t mLen;
};
// Keep the names in alphabetical order, since baseTagAt stops at the first name with a later
// initial. No name here is the beginning of another, so at most one can match; a new name that
// breaks this would make the order decide.
constexpr BaseTag kBaseTags[] = {
    {"actor", 5},       {"application", 11}, {"audio", 5},        {"automata", 8}, {"class", 5},
    {"control", 7},     {"data", 4},         {"description", 11}, {"duplex", 6},   {"events", 6},
    {"extensions", 10}, {"isfocus", 7},      {"language", 8},     {"methods", 7},  {"mobility", 8},
    {"priority", 8},    {"schemes", 7},      {"text", 4},         {"type", 4},     {"video", 5},
};

// The base tag the text begins with, or null. Only the names that begin with the text's first
// letter are compared (the names are in alphabetical order).
const BaseTag *baseTagAt(const ApGlb *g) {
  int c = peek(g);
  // The limits are the initials of the first and last names in the table, "actor" and "video". A
  // name added outside them would never be found until this range is widened.
  if (c < 'a' || c > 'v') return nullptr;
  size_t n = left(g);
  for (const BaseTag &t : kBaseTags) {
    if (t.mName[0] < c) continue;
    if (t.mName[0] > c) break;
    // The length test comes first so that memcmp stays inside the text. What follows the name is
    // not looked at: "audiox" gives "audio" and leaves the "x" for the caller.
    if (n >= t.mLen && memcmp(g->mInPtr, t.mName, t.mLen) == 0) return &t;
  }
  return nullptr;
}

// A NUL-terminated copy of n bytes, from the arena, into *field.
bool capText(ApGlb *g, char **field, const char *p, size_t n) {
  // One byte more than the text, for the NUL. When the arena is exhausted, *field and the cursor
  // keep their values, so callers put the cursor back themselves.
  char *copy = static_cast<char *>(takeBlockNoPlace(g, static_cast<uint32_t>(n + 1)));
  if (copy == nullptr) return false;
  memcpy(copy, p, n);
  copy[n] = '\0';
  *field = copy;
  // The last capture is noted as a place in the input text, not in the copy.
  g->mSelPtr = p;
  g->mSelLen = static_cast<uint16_t>(n);
  return true;
}

// Counted bytes left in the text.
template <class T>
void capRef(ApGlb *g, T *rec, const char *p, size_t n) {
  // Nothing is copied: value points into the input text and has no NUL, so it must be read with
  // length and only while that text is still there. capText is the variant that survives the text.
  rec->length = static_cast<uint16_t>(n);
  rec->value = p;
  g->mSelPtr = p;
  g->mSelLen = static_cast<uint16_t>(n);
}

// A cleared node from the arena, or null (error 20).
template <class Node>
Node *newNode(ApGlb *g) {
  Node *n = static_cast<Node *>(takeBlockNoPlace(g, sizeof(Node)));
  // The appending code relies on this clearing: it never sets the new node's next, which has to be
  // null to end the list. Constructors do not run, so a node type must be plain data.
  if (n != nullptr) memset(static_cast<void *>(n), 0, sizeof(Node));
  return n;
}

// Only the cursor is restored. Record fields already written and blocks already taken stay as they
// are, which is why presence bits and choices, not field contents, tell what is valid. Callers
// returning bool write "return back(g, start), false", where the comma operator drops the code.
uint16_t back(ApGlb *g, const char *start) {
  g->mInPtr = start;
  return kNoMatch;
}

// Rounds of one() counted in mRptIdx; the 9999th round is matched, then the cursor goes back
// before it, so fewer than 9999 rounds are ever consumed.
template <class F>
uint32_t counted(ApGlb *g, F &&one) {
  uint32_t n = 0;
  g->mRptIdx = 0;
  for (;;) {
    // The cursor is saved before each round, so a round that fails halfway leaves no trace in the
    // position.
    const char *at = g->mInPtr;
    if (!one()) {
      g->mInPtr = at;
      break;
    }
    g->mRptIdx = static_cast<uint16_t>(++n);
    // The result still counts the round that was put back: a run of 10000 items returns 9999 with
    // 9998 consumed. The callers here only compare the result with 0 or ignore it.
    if (n == kRptMax) {
      g->mInPtr = at;
      break;
    }
  }
  return n;
}

// One item of a URI character run: a byte of cls or an escape "%" HEXDIG HEXDIG.
bool uriItem(ApGlb *g, const ApClass &cls) {
  if (takeIn(g, cls)) return true;
  // "%" is in none of the classes passed in, so it is accepted only with two hex digits after it.
  // Such an escape counts as one item but moves the cursor by three; "%4G" stops the run before
  // the "%".
  if (peek(g) == '%' && _tokFeatPrefAbnf_HEXDIG.has(peek(g, 1)) &&
      _tokFeatPrefAbnf_HEXDIG.has(peek(g, 2))) {
    g->mInPtr += 3;
    return true;
  }
  return false;
}
// The same test as uriItem without moving the cursor. Keep the two in step, because the URI rules
// choose their alternative by this answer and do not try another one afterwards.
bool itemAhead(const ApGlb *g, const ApClass &cls) {
  int c = peek(g);
  return cls.has(c) || (c == '%' && _tokFeatPrefAbnf_HEXDIG.has(peek(g, 1)) &&
                        _tokFeatPrefAbnf_HEXDIG.has(peek(g, 2)));
}

// A counted run of at least one item, captured as a text.
bool segmentText(ApGlb *g, const ApClass &cls, char **field) {
  const char *start = g->mInPtr;
  // An empty run is a failure, so a captured segment or query has at least one item.
  if (counted(g, [&] { return uriItem(g, cls); }) == 0) return false;
  if (capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) return true;
  g->mInPtr = start;
  return false;
}

// [LWS] c [LWS], taken whole or not at all.
bool sep(ApGlb *g, char c) {
  // White space that c does not follow is given back too, so a list that ends here leaves the
  // cursor directly after its last element.
  const char *at = g->mInPtr;
  takeSws(g);
  if (take(g, c)) {
    takeSws(g);
    return true;
  }
  g->mInPtr = at;
  return false;
}

// Segment *( "/" Segment ) into a list whose head is *first.
template <class Node>
bool segments(ApGlb *g, const ApClass &cls, Node **first) {
  const char *start = g->mInPtr;
  Node *n = newNode<Node>(g);
  // A missing first segment fails the whole list. Further down, a missing later segment only ends
  // it.
  if (n == nullptr || !segmentText(g, cls, &n->value)) return back(g, start), false;
  *first = n;
  Node *last = n;
  for (;;) {
    const char *at = g->mInPtr;
    if (!take(g, '/')) break;
    Node *m = newNode<Node>(g);
    // The "/" goes back together with the failed segment, and the node is not linked, so the list
    // holds only complete segments.
    if (m == nullptr || !segmentText(g, cls, &m->value)) {
      g->mInPtr = at;
      break;
    }
    last->next = m;
    last = m;
  }
  return true;
}

bool scheme(ApGlb *g, char **field) {
  const char *start = g->mInPtr;
  if (!takeIn(g, kAlpha)) return false;
  takeRun(g, _tokFeatPrefAbnf_Scheme_P_2);
  if (capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) return true;
  g->mInPtr = start;
  return false;
}

// QStr: the bytes between the quotes, at most 128, held inline.
bool qstr(ApGlb *g, FP_QStr *rec) {
  const char *start = g->mInPtr;
  if (!takeQuoted(g)) return false;
  // takeQuoted has passed both quotes, hence the 2: for "Bob" in quotes the cursor moved 5 bytes
  // and n is 3. Quoted pairs are copied as written, and the inline text has no NUL; length bounds
  // it.
  size_t n = static_cast<size_t>(g->mInPtr - start) - 2;
  // Too long a string fails instead of being cut. For a quoted display name this makes the whole
  // Contact value fail, since neither "<" nor a scheme can begin with the quote left at the
  // cursor.
  if (n > kFpStrMax) return back(g, start), false;
  memcpy(rec->value, start + 1, n);
  rec->length = static_cast<uint16_t>(n);
  g->mSelPtr = start + 1;
  g->mSelLen = rec->length;
  return true;
}

// TStr: ( token / %x80-FF ) *TokenEChar, at most 128 bytes, trailing white space included.
bool tstr(ApGlb *g, FP_TStr *rec) {
  const char *start = g->mInPtr;
  int c = peek(g);
  // The first byte is tested apart because the run below accepts more, white space among it; a
  // display name cannot begin with that.
  if (!(_tokFeatPrefAbnf_Token_P_1.has(c) || c >= 0x80)) return false;
  ++g->mInPtr;
  takeRun(g, _tokFeatPrefAbnf_TokenEChar);
  size_t n = static_cast<size_t>(g->mInPtr - start);
  if (n > kFpStrMax) return back(g, start), false;
  memcpy(rec->value, start, n);
  rec->length = static_cast<uint16_t>(n);
  g->mSelPtr = start;
  g->mSelLen = rec->length;
  return true;
}

// OpaquePart = ( Uric except "/" ) *Uric; OpaquePartNP = SegmentNP item *UricNP.
bool opaque(ApGlb *g, const ApClass &first, const ApClass &rest, char **field) {
  const char *start = g->mInPtr;
  // The first item has its own class, which keeps out bytes that would make the text another form,
  // such as the "/" of a hierarchical URI.
  if (!uriItem(g, first)) return false;
  repeat(g, [&] { return uriItem(g, rest); });
  if (capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) return true;
  g->mInPtr = start;
  return false;
}

// NetPath = Authority [ AbsPath ], after the "//".
bool netPath(ApGlb *g, FP_NetPath *rec) {
  const char *start = g->mInPtr;
  // The record lies inside a larger one that nobody has cleared, so the mask and the path head are
  // set before anything can fail.
  rec->bit_mask = 0;
  rec->mAbsPath = nullptr;
  if (!takeIn(g, kAuthorityFirst)) return false;
  takeRun(g, _tokFeatPrefAbnf_Authority_P_2);
  capRef(g, &rec->mAuthority, start, static_cast<size_t>(g->mInPtr - start));
  // AbsPath = 1*( "/" Segment ): a "/" that no segment follows stays.
  FP_AbsPath_ **link = &rec->mAbsPath;
  // link is the address of the pointer to fill next, first the head in the record, then the next
  // of the last node, so the first segment needs no case of its own. It is written only after the
  // segment matched.
  for (;;) {
    const char *at = g->mInPtr;
    if (!take(g, '/')) break;
    FP_AbsPath_ *n = newNode<FP_AbsPath_>(g);
    if (n == nullptr || !segmentText(g, kSegment, &n->value)) {
      g->mInPtr = at;
      break;
    }
    *link = n;
    link = &n->next;
  }
  if (rec->mAbsPath != nullptr) rec->bit_mask |= FP_NetPath_mAbsPath_present;
  return true;
}

// HierPart = "/" ( "/" NetPath / AbsPathNoSlash ) [ "?" Query ]
bool hierPart(ApGlb *g, FP_HierPart *rec) {
  const char *start = g->mInPtr;
  rec->bit_mask = 0;
  if (!take(g, '/')) return false;
  // A second "/" commits to the network form: when no authority follows, the rule fails and the
  // path form is not tried. A "/" followed by neither "/" nor a segment item fails as well.
  if (take(g, '/')) {
    rec->choice = FP_HierPart_mNetPath_chosen;
    if (!netPath(g, &rec->u.mNetPath)) return back(g, start), false;
  } else if (itemAhead(g, kSegment)) {
    rec->choice = FP_HierPart_mAbsPathNoSlash_chosen;
    rec->u.mAbsPathNoSlash = nullptr;
    if (!segments(g, kSegment, &rec->u.mAbsPathNoSlash)) return back(g, start), false;
  } else {
    return back(g, start), false;
  }
  const char *at = g->mInPtr;
  if (take(g, '?')) {
    // A "?" without a query is put back and the part still matches. Inside angle brackets this
    // then fails one level up: in "<a:/b?>" nameAddr expects ">" and finds the "?".
    if (segmentText(g, kUric, &rec->mQuery))
      rec->bit_mask |= FP_HierPart_mQuery_present;
    else
      g->mInPtr = at;
  }
  return true;
}

// HierPartNP = "/" ( "/" NetPathNP / AbsPathNP ); NetPathNP = AuthorityNP [ "/" AbsPathNP ]
bool hierPartNP(ApGlb *g, FP_HierPartNP *rec) {
  const char *start = g->mInPtr;
  if (!take(g, '/')) return false;
  if (take(g, '/')) {
    rec->choice = FP_HierPartNP_mNetPathNP_chosen;
    FP_NetPathNP *np = &rec->u.mNetPathNP;
    // This record has no presence bit for the path: a null pointer means there is none, so it is
    // cleared first and again when the path fails after its "/".
    np->mAbsPathNP = nullptr;
    const char *a = g->mInPtr;
    if (!takeIn(g, kAuthorityFirst)) return back(g, start), false;
    takeRun(g, _tokFeatPrefAbnf_AuthorityNP_P_2);
    capRef(g, &np->mAuthorityNP, a, static_cast<size_t>(g->mInPtr - a));
    const char *at = g->mInPtr;
    // AbsPathNP starts at a segment, not at the slash, so the "/" is taken here and given back if
    // no segment follows.
    if (take(g, '/') && _xdFeatPrefAbnf_FP_AbsPathNP(g, &np->mAbsPathNP) != kMatch) {
      np->mAbsPathNP = nullptr;
      g->mInPtr = at;
    }
    return true;
  }
  if (!itemAhead(g, kSegmentNP)) return back(g, start), false;
  rec->choice = FP_HierPartNP_mAbsPathNP_chosen;
  rec->u.mAbsPathNP = nullptr;
  if (_xdFeatPrefAbnf_FP_AbsPathNP(g, &rec->u.mAbsPathNP) != kMatch) return back(g, start), false;
  return true;
}

// The value part of a feature parameter:
// [LWS] "=" [LWS] [LWS] DQUOTE ( StringValue / TagValueList ) DQUOTE [LWS], all or nothing.
bool stringValue(ApGlb *g, FP_StringValue *rec) {
  const char *start = g->mInPtr;
  if (!take(g, '<')) return false;
  const char *p = g->mInPtr;
  const char *end = g->mEndPtr;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kStringValue.mByte[c]) {
      ++p;
    } else if (c == '\\' && p + 1 < end && kPairByte.mByte[static_cast<unsigned char>(p[1])]) {
      p += 2;
    } else {
      break;
    }
  }
  g->mInPtr = p;
  if (!take(g, '>')) return back(g, start), false;
  // The brackets are left out: for "<abc>" p is 4 past start and the length is 3. "<>" is accepted
  // with length 0.
  capRef(g, rec, start + 1, static_cast<size_t>(p - start - 1));
  return true;
}

// TagValue = [ "!" ] [ "#" ] 1*TokenNobang
bool tagValue(ApGlb *g, FP_TagValue *rec) {
  const char *start = g->mInPtr;
  rec->bit_mask = 0;
  // Both marks are optional, but their order is fixed, "!" before "#". They are kept as bits only:
  // "!#5" sets both and stores the token "5".
  if (take(g, '!')) rec->bit_mask |= FP_TagValue_mExclamationMark_present;
  if (take(g, '#')) rec->bit_mask |= FP_TagValue_mNumericMark_present;
  const char *tok = g->mInPtr;
  // A mark without a token fails and gives the mark back too, so the bits set above mean nothing
  // unless this returns true.
  if (!takeRun1(g, _tokFeatPrefAbnf_TokenNobang_P_1) ||
      !capText(g, &rec->mTokenNobang, tok, static_cast<size_t>(g->mInPtr - tok)))
    return back(g, start), false;
  return true;
}

}  // namespace

// Further tag values: [LWS] "," [LWS] TagValue, appended after *last.
uint16_t _xdFeatPrefAbnf_FP_TagValueList_P_2(ApGlb *g, FP_TagValueList_ **last,
                                             FP_TagValueList_ **first) {
  const char *start = g->mInPtr;
  // A comma that no tag value follows is given back with its white space. The caller then finds no
  // closing quote there, and the whole value part fails.
  if (!sep(g, ',')) return kNoMatch;
  FP_TagValueList_ *n = newNode<FP_TagValueList_>(g);
  if (n == nullptr || !tagValue(g, &n->value)) return back(g, start);
  if (*last != nullptr)
    (*last)->next = n;
  else
    *first = n;
  *last = n;
  return kMatch;
}

// On failure the cursor is back where it was and the parameter simply counts as written without a
// value; the return code only tells the two cases apart.
uint16_t _xdFeatPrefAbnf_FP_FeaturePrm_O_2(ApGlb *g, FP_FeaturePrm *rec) {
  const char *start = g->mInPtr;
  takeSws(g);
  if (!take(g, '=')) return back(g, start);
  takeSws(g);
  takeSws(g);
  if (!take(g, '"')) return back(g, start);
  FP_FeatureValue *v = &rec->mFeatureValue;
  // stringValue writes its record only when it matches, so after a missing ">" the same bytes can
  // be tried as a tag value list.
  if (peek(g) == '<' && stringValue(g, &v->u.mStringValue)) {
    v->choice = FP_FeatureValue_mStringValue_chosen;
  } else {
    v->choice = FP_FeatureValue_mTagValueList_chosen;
    // Cleared before a node is taken, so that a full arena leaves an empty list and not the
    // previous content of this storage.
    v->u.mTagValueList = nullptr;
    FP_TagValueList_ *n = newNode<FP_TagValueList_>(g);
    if (n == nullptr || !tagValue(g, &n->value)) return back(g, start);
    v->u.mTagValueList = n;
    FP_TagValueList_ *last = n;
    repeat(g, [&] {
      return _xdFeatPrefAbnf_FP_TagValueList_P_2(g, &last, &v->u.mTagValueList) == kMatch;
    });
  }
  // No white space is skipped before this quote. An unfinished value such as "x, fails here even
  // though its tag values were decoded.
  if (!take(g, '"')) return back(g, start);
  takeSws(g);
  // Set last, once the closing quote is there. Every earlier return can leave mFeatureValue partly
  // filled, and the clear bit is what tells readers to ignore it.
  rec->bit_mask |= FP_FeaturePrm_mFeatureValue_present;
  return kMatch;
}

// BaseTags: one of the base-tag names, exactly, as a prefix.
uint16_t _xdFeatPrefAbnf_FP_EncFeatureTag_1(ApGlb *g, FP_EncFeatureTag *rec) {
  const BaseTag *t = baseTagAt(g);
  if (t == nullptr) return kNoMatch;
  const char *start = g->mInPtr;
  // The copy is made before the cursor moves, so an exhausted arena needs no step back.
  if (!capText(g, &rec->u.mBaseTags, start, t->mLen)) return kNoMatch;
  g->mInPtr += t->mLen;
  rec->choice = FP_EncFeatureTag_mBaseTags_chosen;
  return kMatch;
}

// OtherTags = "+" ALPHA *( ALPHA / DIGIT / "!" / "%" / "'" / "-" / "." ), kept without the "+".
uint16_t _xdFeatPrefAbnf_FP_EncFeatureTag_2(ApGlb *g, FP_EncFeatureTag *rec) {
  const char *start = g->mInPtr;
  if (!take(g, '+') || !takeIn(g, kAlpha)) return back(g, start);
  takeRun(g, kOtherTag);
  // start + 1 skips the "+": "+sip.instance" is 13 bytes and 12 are stored. Code that compares
  // names has to leave the "+" out as well.
  if (!capText(g, &rec->u.mOtherTags, start + 1, static_cast<size_t>(g->mInPtr - start - 1)))
    return back(g, start);
  rec->choice = FP_EncFeatureTag_mOtherTags_chosen;
  return kMatch;
}

// FeaturePrm = EncFeatureTag [ value part ]
uint16_t _xdFeatPrefAbnf_FP_FeaturePrm(ApGlb *g, FP_FeaturePrm *rec) {
  rec->bit_mask = 0;
  if (_xdFeatPrefAbnf_FP_EncFeatureTag_1(g, &rec->mEncFeatureTag) != kMatch &&
      _xdFeatPrefAbnf_FP_EncFeatureTag_2(g, &rec->mEncFeatureTag) != kMatch)
    return kNoMatch;
  // The result is ignored on purpose, as the value is optional. With a broken value the parameter
  // still matches without it and the cursor stays before the "=", where the enclosing list finds
  // no ";" and ends.
  _xdFeatPrefAbnf_FP_FeaturePrm_O_2(g, rec);
  return kMatch;
}

uint16_t _xdFeatPrefAbnf_FP_LWS(ApGlb *g) { return takeLws(g) ? kMatch : kNoMatch; }

// AbsUri = Scheme ":" ( HierPart / OpaquePart ), the byte after ":" choosing.
uint16_t _xdFeatPrefAbnf_FP_AbsUri(ApGlb *g, FP_AbsUri *rec) {
  const char *start = g->mInPtr;
  if (!scheme(g, &rec->mScheme) || !take(g, ':')) return back(g, start);
  int c = peek(g);
  // The byte after ":" decides for good: "x:/" fails as a hierarchical part and is not tried as an
  // opaque one. A SIP URI such as sip:alice@host has no slash there, so "alice@host" is kept whole
  // as the opaque part.
  if (c == '/') {
    rec->choice = FP_AbsUri_mHierPart_chosen;
    if (!hierPart(g, &rec->u.mHierPart)) return back(g, start);
  } else if (kOpaqueFirst.has(c)) {
    rec->choice = FP_AbsUri_mOpaquePart_chosen;
    if (!opaque(g, kUric.without("/"), kUric, &rec->u.mOpaquePart)) return back(g, start);
  } else {
    return back(g, start);
  }
  return kMatch;
}

// AbsPathNP = SegmentNP *( "/" SegmentNP )
uint16_t _xdFeatPrefAbnf_FP_AbsPathNP(ApGlb *g, FP_AbsPathNP_ **first) {
  return segments(g, kSegmentNP, first) ? kMatch : kNoMatch;
}

// AbsUriNP = Scheme ":" ( HierPartNP / OpaquePartNP ), the byte after ":" choosing.
uint16_t _xdFeatPrefAbnf_FP_AbsUriNP(ApGlb *g, FP_AbsUriNP *rec) {
  const char *start = g->mInPtr;
  if (!scheme(g, &rec->mScheme) || !take(g, ':')) return back(g, start);
  // Same split as in AbsUri, but with the narrower classes and without a query, since no ">" marks
  // where a bare URI ends.
  if (peek(g) == '/') {
    rec->choice = FP_AbsUriNP_mHierPartNP_chosen;
    if (!hierPartNP(g, &rec->u.mHierPartNP)) return back(g, start);
  } else if (itemAhead(g, kSegmentNP)) {
    rec->choice = FP_AbsUriNP_mOpaquePartNP_chosen;
    if (!opaque(g, kSegmentNP, kUricNP, &rec->u.mOpaquePartNP)) return back(g, start);
  } else {
    return back(g, start);
  }
  return kMatch;
}

namespace {

// NameAddr = [ DisplayName ] "<" AbsUri ">" [LWS]; the first byte decides the display name's
// form, and a form that fails leaves the display name out.
bool nameAddr(ApGlb *g, FP_NameAddr *rec) {
  const char *start = g->mInPtr;
  rec->bit_mask = 0;
  int c = peek(g);
  FP_DisplayName *d = &rec->mDisplayName;
  if (c == '"') {
    if (qstr(g, &d->u.mQStr)) {
      takeSws(g);
      d->choice = FP_DisplayName_mQStr_chosen;
      rec->bit_mask |= FP_NameAddr_mDisplayName_present;
    }
  } else if (_tokFeatPrefAbnf_Token_P_1.has(c) || c >= 0x80) {
    // A bare URI comes through here too, because its scheme starts like a token. The text is taken
    // as a display name, the "<" below is missing, and everything is put back for ContactValue to
    // try the form without brackets.
    if (tstr(g, &d->u.mTStr)) {
      d->choice = FP_DisplayName_mTStr_chosen;
      rec->bit_mask |= FP_NameAddr_mDisplayName_present;
    }
  }
  if (!take(g, '<')) return back(g, start), false;
  // The URI must reach exactly to the ">". If it stops earlier, at a byte its classes do not
  // allow, the whole name-addr fails.
  if (_xdFeatPrefAbnf_FP_AbsUri(g, &rec->mAbsUri) != kMatch || !take(g, '>'))
    return back(g, start), false;
  takeSws(g);
  return true;
}

// q [LWS] "=" [LWS] ( "0" [ "." 0*3DIGIT ] / "1" [ "." 0*3"0" ] )
bool cpQ(ApGlb *g, float *out) {
  const char *start = g->mInPtr;
  if (!(take(g, 'q') || take(g, 'Q'))) return false;
  takeSws(g);
  if (!take(g, '=')) return back(g, start), false;
  takeSws(g);
  const char *num = g->mInPtr;
  // The leading digit selects what may follow the dot, which keeps the value between 0 and 1. For
  // "q=1.5" the "5" is not taken: the result is 1 and the cursor stays before the "5". "q=0.1234"
  // gives 0.123 and leaves the "4".
  const ApClass *frac;
  if (take(g, '0'))
    frac = &_tokFeatPrefAbnf_DIGIT;
  else if (take(g, '1'))
    frac = &_tokFeatPrefAbnf_CpQ_P_13;
  else
    return back(g, start), false;
  if (take(g, '.'))
    for (int i = 0; i < 3 && takeIn(g, *frac); ++i) {
    }
  // At most "0.123": converted from a copy, the text stays untouched.
  char digits[8];
  size_t n = static_cast<size_t>(g->mInPtr - num);
  memcpy(digits, num, n);
  digits[n] = '\0';
  // The byte after the number, or NUL at the end of the text, is only noted here; nothing is
  // written into the text.
  g->mSaveChar = atEnd(g) ? '\0' : *g->mInPtr;
  *out = static_cast<float>(strtod(digits, nullptr));
  return true;
}

// "expires" [LWS] "=" [LWS] 1*DIGIT, at most 4294967295 (else error 25).
bool cpExpires(ApGlb *g, uint32_t *out) {
  const char *start = g->mInPtr;
  // A prefix match in any case. "expiresx=5" passes here, fails at the "=", and is decoded by
  // ContactPrms as a generic parameter with its full name.
  if (!takeNoCase(g, "expires", 7)) return false;
  takeSws(g);
  if (!take(g, '=')) return back(g, start), false;
  takeSws(g);
  if (!takeU32(g, out)) return back(g, start), false;
  return true;
}

// Ipv6address = ( HexSeq [ "::" [ HexSeq ] ] / "::" [ HexSeq ] ) [ ":" Ipv4 ]
bool hexSeq(ApGlb *g) {
  if (!takeUpTo(g, _tokFeatPrefAbnf_HEXDIG, 4)) return false;
  for (;;) {
    const char *at = g->mInPtr;
    // A ":" without hex digits after it is given back, so "::" stays for the caller. In
    // "2001:db8::1" this takes "2001:db8", the caller takes "::", and a second call takes the "1".
    if (!take(g, ':') || !takeUpTo(g, _tokFeatPrefAbnf_HEXDIG, 4)) {
      g->mInPtr = at;
      return true;
    }
  }
}

}  // namespace

uint16_t _xdFeatPrefAbnf_FP_Ipv6address_O_2(ApGlb *g) {
  const char *start = g->mInPtr;
  if (take(g, ':') && matchIpv4(g)) return kMatch;
  return back(g, start);
}

// HostVal = Ipv4 / Ipv6literal / HostNameVal, tried in this order.
uint16_t _xdFeatPrefAbnf_FP_HostVal_1(ApGlb *g, FP_HostVal *rec) {
  const char *start = g->mInPtr;
  // Each form restores the cursor before the next one is tried. The dotted address comes first
  // because its digits could also begin a host name.
  if (matchIpv4(g)) {
    rec->choice = FP_HostVal_mIpv4_chosen;
    if (capText(g, &rec->u.mIpv4, start, static_cast<size_t>(g->mInPtr - start))) return kMatch;
    return back(g, start);
  }
  if (take(g, '[')) {
    bool ok;
    if (hexSeq(g)) {
      // The result is ignored because the groups after "::" may be absent.
      if (takeExact(g, "::", 2)) hexSeq(g);
      ok = true;
    } else {
      ok = takeExact(g, "::", 2);
      if (ok) hexSeq(g);
    }
    if (ok) {
      _xdFeatPrefAbnf_FP_Ipv6address_O_2(g);
      const char *end = g->mInPtr;
      if (take(g, ']')) {
        rec->choice = FP_HostVal_mIpv6literal_chosen;
        // end was saved before the "]", so the stored text has no brackets: "[::1]" gives "::1",
        // with end 4 past start and a length of 3.
        if (capText(g, &rec->u.mIpv6literal, start + 1, static_cast<size_t>(end - start - 1)))
          return kMatch;
      }
    }
    g->mInPtr = start;
  }
  // A host name needs a dot between two runs. A plain word such as "localhost" therefore fails
  // here, and GenVal keeps it as a token.
  if (takeRun1(g, _tokFeatPrefAbnf_HostNameVal_P_1) && take(g, '.') &&
      takeRun1(g, _tokFeatPrefAbnf_HostNameVal_P_5)) {
    rec->choice = FP_HostVal_mHostNameVal_chosen;
    if (capText(g, &rec->u.mHostNameVal, start, static_cast<size_t>(g->mInPtr - start)))
      return kMatch;
  }
  return back(g, start);
}

// GenVal = QStr [LWS] / HostVal / Token, tried in this order.
uint16_t _xdFeatPrefAbnf_FP_GenVal_1(ApGlb *g, FP_GenVal *rec) {
  const char *start = g->mInPtr;
  // qstr gives its text back when it fails, so the later alternatives start at the same byte.
  if (peek(g) == '"' && qstr(g, &rec->u.mQStr)) {
    takeSws(g);
    rec->choice = FP_GenVal_mQStr_chosen;
    return kMatch;
  }
  if (_xdFeatPrefAbnf_FP_HostVal_1(g, &rec->u.mHostVal) == kMatch) {
    rec->choice = FP_GenVal_mHostVal_chosen;
    return kMatch;
  }
  if (takeRun1(g, _tokFeatPrefAbnf_Token_P_1) &&
      capText(g, &rec->u.mToken, start, static_cast<size_t>(g->mInPtr - start))) {
    rec->choice = FP_GenVal_mToken_chosen;
    return kMatch;
  }
  return back(g, start);
}

// GenPrm = 1*token [ [LWS] "=" [LWS] GenVal ]; an "=" without a value ends after the name.
uint16_t _xdFeatPrefAbnf_FP_GenPrm(ApGlb *g, FP_GenPrm *rec) {
  const char *start = g->mInPtr;
  rec->bit_mask = 0;
  if (!takeRun1(g, _tokFeatPrefAbnf_Token_P_1) ||
      !capText(g, &rec->mPrmName, start, static_cast<size_t>(g->mInPtr - start)))
    return back(g, start);
  const char *at = g->mInPtr;
  if (sep(g, '=')) {
    if (_xdFeatPrefAbnf_FP_GenVal_1(g, &rec->mPrmValue) == kMatch) {
      rec->bit_mask |= FP_GenPrm_mPrmValue_present;
      return kMatch;
    }
  }
  // Reached both without an "=" and with one that no value follows. In the second case sep has
  // already consumed the "=" and its white space, so the cursor must go back to the end of the
  // name. mPrmValue may then hold remains; only its bit makes it valid.
  g->mInPtr = at;
  return kMatch;
}

// ContactPrms = CpQ / CpExpires / FeaturePrm / GenPrm, the first bytes choosing; each of the
// first three falls back to GenPrm.
uint16_t _xdFeatPrefAbnf_FP_ContactPrms_1(ApGlb *g, FP_ContactPrms *rec) {
  const char *start = g->mInPtr;
  int c = peek(g);
  if (c == 'q' || c == 'Q') {
    rec->choice = FP_ContactPrms_mCpQ_chosen;
    // The letter alone does not make it a q value: for "qop=1" cpQ misses the "=" after the "q",
    // and the name is decoded as the generic parameter "qop".
    if (cpQ(g, &rec->u.mCpQ)) return kMatch;
  } else if ((c | 0x20) == 'e' && left(g) >= 7 && strncasecmp(g->mInPtr, "expires", 7) == 0) {
    rec->choice = FP_ContactPrms_mCpExpires_chosen;
    if (cpExpires(g, &rec->u.mCpExpires)) return kMatch;
  } else if (c == '+' || baseTagAt(g) != nullptr) {
    rec->choice = FP_ContactPrms_mFeaturePrm_chosen;
    if (_xdFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm) == kMatch) return kMatch;
  }
  // A form that failed may have written its choice and part of the value, so both the cursor and
  // the choice are set anew. "expires=abc" arrives here and becomes the generic parameter
  // "expires" with the token "abc".
  g->mInPtr = start;
  rec->choice = FP_ContactPrms_mGenPrm_chosen;
  return _xdFeatPrefAbnf_FP_GenPrm(g, &rec->u.mGenPrm);
}

// AcPrms = FeaturePrm / ReqPrm / ExplicitPrm / GenPrm, the first bytes choosing.
uint16_t _xdFeatPrefAbnf_FP_AcPrms_1(ApGlb *g, FP_AcPrms *rec) {
  const char *start = g->mInPtr;
  if (peek(g) == '+' || baseTagAt(g) != nullptr) {
    rec->choice = FP_AcPrms_mFeaturePrm_chosen;
    if (_xdFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm) == kMatch) return kMatch;
    g->mInPtr = start;
  } else if (takeExact(g, "require", 7)) {
    rec->choice = FP_AcPrms_mReqPrm_chosen;
    return kMatch;
  } else if (takeExact(g, "explicit", 8)) {
    rec->choice = FP_AcPrms_mExplicitPrm_chosen;
    return kMatch;
  }
  // Also the way out for a "+" without a letter behind it, whose cursor was put back above.
  rec->choice = FP_AcPrms_mGenPrm_chosen;
  return _xdFeatPrefAbnf_FP_GenPrm(g, &rec->u.mGenPrm);
}

namespace {

// One parameter of a list: [LWS] ";" [LWS] element, appended after *last once it matched.
template <class Node, class El>
uint16_t listElement(ApGlb *g, Node **last, Node **first, El &&element) {
  const char *start = g->mInPtr;
  if (!sep(g, ';')) return kNoMatch;
  Node *n = newNode<Node>(g);
  // The node is linked only after its element matched, so the list never shows a half-decoded one.
  // A failure gives the ";" back and ends the list without failing what was decoded before it.
  if (n == nullptr || element(g, &n->value) != kMatch) return back(g, start);
  if (*last != nullptr)
    (*last)->next = n;
  else
    *first = n;
  *last = n;
  return kMatch;
}

uint16_t rcPrms(ApGlb *g, FP_RcPrms *rec) {
  // No keywords are recognised in this list: "require" becomes a generic parameter. The second
  // attempt needs no step back, because FeaturePrm leaves the cursor in place when it does not
  // match.
  rec->choice = FP_RcPrms_mFeaturePrm_chosen;
  if (_xdFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm) == kMatch) return kMatch;
  rec->choice = FP_RcPrms_mGenPrm_chosen;
  return _xdFeatPrefAbnf_FP_GenPrm(g, &rec->u.mGenPrm);
}

}  // namespace

uint16_t _xdFeatPrefAbnf_FP_ContactPrmsList_P_1(ApGlb *g, FP_ContactPrmsList_ **last,
                                                FP_ContactPrmsList_ **first) {
  return listElement(g, last, first, _xdFeatPrefAbnf_FP_ContactPrms_1);
}
uint16_t _xdFeatPrefAbnf_FP_AcPrmsList_P_1(ApGlb *g, FP_AcPrmsList_ **last,
                                           FP_AcPrmsList_ **first) {
  return listElement(g, last, first, _xdFeatPrefAbnf_FP_AcPrms_1);
}
uint16_t _xdFeatPrefAbnf_FP_RcPrmsList_P_1(ApGlb *g, FP_RcPrmsList_ **last,
                                           FP_RcPrmsList_ **first) {
  return listElement(g, last, first, rcPrms);
}

// ContactValue = UriAddr *( [LWS] ";" [LWS] ContactPrms ), fewer than 9999 parameters.
uint16_t _xdpFeatPrefAbnf_FP_ContactValue(ApGlb *g) {
  // The root record is supplied by the caller and is not cleared by newNode, so the mask and list
  // head are set here. For the value "Bob" <sip:bob@h>;q=0.5;audio the result is a quoted display
  // name, the opaque part "bob@h", a q of 0.5 and the feature "audio" without a value.
  FP_ContactValue *rec = reinterpret_cast<FP_ContactValue *>(g->mDecMsg);
  rec->bit_mask = 0;
  rec->mPrmsList = nullptr;
  FP_UriAddr *ua = &rec->mUriAddr;
  if (nameAddr(g, &ua->u.mNameAddr)) {
    ua->choice = FP_UriAddr_mNameAddr_chosen;
  } else if (_xdFeatPrefAbnf_FP_AbsUriNP(g, &ua->u.mAbsUriNP) == kMatch) {
    ua->choice = FP_UriAddr_mAbsUriNP_chosen;
  } else {
    return kNoMatch;
  }
  // Holds the tail between rounds, so appending does not walk the list. It stays null until the
  // first parameter is linked, which is how listElement knows to set the head.
  FP_ContactPrmsList_ *last = nullptr;
  counted(g, [&] {
    return _xdFeatPrefAbnf_FP_ContactPrmsList_P_1(g, &last, &rec->mPrmsList) == kMatch;
  });
  if (rec->mPrmsList != nullptr) rec->bit_mask |= FP_ContactValue_mPrmsList_present;
  return kMatch;
}

namespace {

// "*" *( [LWS] ";" [LWS] parameter ), fewer than 9999 parameters.
template <class Value, class PNode, class Elem>
bool starElement(ApGlb *g, Value *rec, PNode **list, uint8_t bit, Elem &&elem) {
  rec->bit_mask = 0;
  *list = nullptr;
  // The "*" is mandatory; on its own it gives a null list and a clear bit, which is still a valid
  // element.
  if (!take(g, '*')) return false;
  PNode *last = nullptr;
  counted(g, [&] { return elem(g, &last, list) == kMatch; });
  if (*list != nullptr) rec->bit_mask |= bit;
  return true;
}

bool acValue(ApGlb *g, FP_AcValue *rec) {
  return starElement(g, rec, &rec->mAcPrmsList, FP_AcValue_mAcPrmsList_present,
                     _xdFeatPrefAbnf_FP_AcPrmsList_P_1);
}
bool rcValue(ApGlb *g, FP_RcValue *rec) {
  return starElement(g, rec, &rec->mRcPrmsList, FP_RcValue_mRcPrmsList_present,
                     _xdFeatPrefAbnf_FP_RcPrmsList_P_1);
}

// A further element: [LWS] "," [LWS] element, appended after *last.
template <class Node, class El>
uint16_t furtherElement(ApGlb *g, Node **last, El &&element) {
  const char *start = g->mInPtr;
  if (!sep(g, ',')) return kNoMatch;
  Node *n = newNode<Node>(g);
  // Unlike listElement, this has no case for an empty list: *last must point to a node, which
  // starList ensures by decoding the first element itself. A comma that no element follows is
  // given back.
  if (n == nullptr || !element(g, &n->value)) return back(g, start);
  (*last)->next = n;
  *last = n;
  return kMatch;
}

// Element *( [LWS] "," [LWS] element ) into the list cell of the root record.
template <class Node, class El>
uint16_t starList(ApGlb *g, El &&element, uint16_t (*further)(ApGlb *, Node **)) {
  // The decoded message of these roots is read as one pointer, the list head. It is nulled first,
  // so a value whose first element fails leaves an empty list.
  Node **cell = reinterpret_cast<Node **>(g->mDecMsg);
  *cell = nullptr;
  Node *n = newNode<Node>(g);
  if (n == nullptr || !element(g, &n->value)) return kNoMatch;
  *cell = n;
  Node *last = n;
  // For "*;audio, *;video" the first element ends at the comma, because its parameter list finds
  // no ";" there, and one further round appends the second. A bad later element ends the list but
  // the value still matches, with the cursor before that comma.
  repeat(g, [&] { return further(g, &last) == kMatch; });
  return kMatch;
}

}  // namespace

uint16_t _xdFeatPrefAbnf_FP_AcceptContactValue_P_2(ApGlb *g, FP_AcceptContactValue_ **last) {
  return furtherElement(g, last, acValue);
}
uint16_t _xdFeatPrefAbnf_FP_RejectContactValue_P_2(ApGlb *g, FP_RejectContactValue_ **last) {
  return furtherElement(g, last, rcValue);
}

uint16_t _xdpFeatPrefAbnf_FP_AcceptContactValue(ApGlb *g) {
  return starList<FP_AcceptContactValue_>(g, acValue, _xdFeatPrefAbnf_FP_AcceptContactValue_P_2);
}
uint16_t _xdpFeatPrefAbnf_FP_RejectContactValue(ApGlb *g) {
  return starList<FP_RejectContactValue_>(g, rcValue, _xdFeatPrefAbnf_FP_RejectContactValue_P_2);
}

}  // namespace featprefabnf
