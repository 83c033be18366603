/*
 * Supplies the constant tables of the SIP parser and the decode, encode and print rules for a
 * method name. The literals lie in one byte array and the kCut constants are offsets into it;
 * compile-time checks compare many of these offsets with the text expected there, so that a
 * slipped one stops the build. A method is decoded into a choice between a known base method and
 * an extension token, and the encoder and printer branch on that same choice. Each PDU row joins a
 * value size to its three functions, and the entry at the end hands rows and literals over as one
 * object.
 */
#include "sip/SipCom/SipMsgParser.h"

#include <cstring>

#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

// Member counts of the character classes.
static_assert(_tokSipMsgParser_DIGIT.count() == 10, "DIGIT");
static_assert(_tokSipMsgParser_WSP.count() == 2, "WSP");
static_assert(_tokSipMsgParser_Token_P_1.count() == 72, "Token_P_1");
static_assert(_tokSipMsgParser_Folding_O_2.count() == 1, "Folding_O_2");
static_assert(_tokSipMsgParser_TokenAt_P_1.count() == 73, "TokenAt_P_1");
static_assert(_tokSipMsgParser_LHEX.count() == 16, "LHEX");
// 22 is what ten digits and six letters in both cases come to: 10 + 6 + 6. A count notices a
// member lost or added, but not one member exchanged for another.
static_assert(_tokSipMsgParser_HEXDIG.count() == 22, "HEXDIG");
static_assert(_tokSipMsgParser_HostNameVal_P_1.count() == 63, "HostNameVal_P_1");
static_assert(_tokSipMsgParser_HostNameVal_P_5.count() == 64, "HostNameVal_P_5");
static_assert(_tokSipMsgParser_HostName_P_1.count() == 67, "HostName_P_1");
static_assert(_tokSipMsgParser_UUID_P_3.count() == 23, "UUID_P_3");
static_assert(_tokSipMsgParser_CpQ_P_13.count() == 1, "CpQ_P_13");
static_assert(_tokSipMsgParser_UserInfo.count() == 220, "UserInfo");
static_assert(_tokSipMsgParser_Scheme_P_2.count() == 65, "Scheme_P_2");
static_assert(_tokSipMsgParser_AuthorityNP_P_2.count() == 250, "AuthorityNP_P_2");
static_assert(_tokSipMsgParser_TokenNodot_P_1.count() == 71, "TokenNodot_P_1");
// Of the 256 values a byte can take, 251 are members, so five end a run of this class.
// AuthorityNP_P_2 above leaves out six.
static_assert(_tokSipMsgParser_Authority_P_2.count() == 251, "Authority_P_2");
static_assert(_tokSipMsgParser_TokenEChar.count() == 204, "TokenEChar");
// The count of 220 does not say which bytes are members, so the ones that matter are asked for by
// value. With '@' in the class, a run of user characters would go on through the '@' that divides
// user from host in a SIP URI. Testing 0xFF shows that the class covers bytes above the ASCII
// range too.
static_assert(!_tokSipMsgParser_UserInfo.has('<') && !_tokSipMsgParser_UserInfo.has('>') &&
                  !_tokSipMsgParser_UserInfo.has('@') && _tokSipMsgParser_UserInfo.has(0xFF),
              "UserInfo");

}  // namespace sipmp

// Every literal the encoders write: a length byte, then the text. Rows by byte offset.
constexpr unsigned char SipMsgParser_FS_CutArr[871] = {
    /*   0 */ 0,
    /*   1 */ 2,  '\r', '\n',
    /*   4 */ 2,  '\r', '\n',
    /*   7 */ 1,  '0',
    /*   9 */ 1,  '0',
    /*  11 */ 1,  ';',
    /*  13 */ 1,  'A',
    /*  15 */ 1,  '-',
    /*  17 */ 3,  '%',  '0',  '0',
    /*  21 */ 1,  'A',
    /*  23 */ 1,  'A',
    /*  25 */ 1,  '0',
    /*  27 */ 1,  '\t',
    /*  29 */ 1,  ' ',
    /*  31 */ 1,  '/',
    /*  33 */ 1,  ':',
    /*  35 */ 1,  '"',
    /*  37 */ 1,  '"',
    /*  39 */ 1,  ',',
    /*  41 */ 1,  ';',
    /*  43 */ 2,  '\r', '\n',
    /*  46 */ 1,  '>',
    /*  48 */ 1,  '=',
    /*  50 */ 1,  ' ',
    /*  52 */ 1,  ' ',
    /*  54 */ 2,  ':',  ' ',
    /*  57 */ 1,  '\0',
    /*  59 */ 2,  '"',  '"',
    /*  62 */ 2,  '\r', ' ',
    /*  65 */ 2,  '\n', ' ',
    /*  68 */ 2,  '\r', '\n',
    /*  71 */ 2,  '\r', '\n',
    /*  74 */ 9,  'C',  'a',  'l', 'l', '-', 'I', 'D', ':', ' ',
    /*  84 */ 2,  '\r', '\n',
    /*  87 */ 16, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'L', 'e', 'n', 'g', 't', 'h',
    ':',          ' ',
    /* 104 */ 2,  '\r', '\n',
    /* 107 */ 6,  'C',  'S',  'e', 'q', ':', ' ',
    /* 114 */ 2,  '\r', '\n',
    /* 117 */ 9,  'C',  'o',  'n', 't', 'a', 'c', 't', ':', ' ',
    /* 127 */ 1,  ',',
    /* 129 */ 2,  '\r', '\n',
    /* 132 */ 14, 'C',  'o',  'n', 't', 'e', 'n', 't', '-', 'T', 'y', 'p', 'e', ':', ' ',
    /* 147 */ 2,  '\r', '\n',
    /* 150 */ 9,  'E',  'x',  'p', 'i', 'r', 'e', 's', ':', ' ',
    /* 160 */ 2,  '\r', '\n',
    /* 163 */ 6,  'F',  'r',  'o', 'm', ':', ' ',
    /* 170 */ 2,  '\r', '\n',
    /* 173 */ 4,  'T',  'o',  ':', ' ',
    /* 178 */ 2,  '\r', '\n',
    /* 181 */ 5,  'V',  'i',  'a', ':', ' ',
    /* 187 */ 1,  ',',
    /* 189 */ 2,  '\r', '\n',
    /* 192 */ 7,  'R',  'o',  'u', 't', 'e', ':', ' ',
    /* 200 */ 1,  ',',
    /* 202 */ 2,  '\r', '\n',
    /* 205 */ 14, 'R',  'e',  'c', 'o', 'r', 'd', '-', 'R', 'o', 'u', 't', 'e', ':', ' ',
    /* 220 */ 1,  ',',
    /* 222 */ 2,  '\r', '\n',
    /* 225 */ 18, 'W',  'W',  'W', '-', 'A', 'u', 't', 'h', 'e', 'n', 't', 'i', 'c', 'a',
    't',          'e',  ':',  ' ',
    /* 244 */ 2,  '\r', '\n',
    /* 247 */ 20, 'P',  'r',  'o', 'x', 'y', '-', 'A', 'u', 't', 'h', 'e', 'n', 't', 'i',
    'c',          'a',  't',  'e', ':', ' ',
    /* 268 */ 2,  '\r', '\n',
    /* 271 */ 21, 'P',  'r',  'o', 'x', 'y', '-', 'A', 'u', 't', 'h', 'o', 'r', 'i', 'z',
    'a',          't',  'i',  'o', 'n', ':', ' ',
    /* 293 */ 2,  '\r', '\n',
    /* 296 */ 15, 'A',  'u',  't', 'h', 'o', 'r', 'i', 'z', 'a', 't', 'i', 'o', 'n', ':',
    ' ',
    /* 312 */ 2,  '\r', '\n',
    /* 315 */ 2,  ':',  ' ',
    /* 318 */ 2,  '\r', '\n',
    /* 321 */ 1,  '<',
    /* 323 */ 1,  '>',
    /* 325 */ 1,  '@',
    /* 327 */ 1,  ':',
    /* 329 */ 1,  '[',
    /* 331 */ 1,  ']',
    /* 333 */ 1,  '0',
    /* 335 */ 1,  '0',
    /* 337 */ 1,  ';',
    /* 339 */ 10, 't',  'r',  'a', 'n', 's', 'p', 'o', 'r', 't', '=',
    /* 350 */ 5,  'u',  's',  'e', 'r', '=',
    /* 356 */ 7,  'm',  'e',  't', 'h', 'o', 'd', '=',
    /* 364 */ 4,  't',  't',  'l', '=',
    /* 369 */ 6,  'm',  'a',  'd', 'd', 'r', '=',
    /* 376 */ 2,  'l',  'r',
    /* 379 */ 4,  'o',  'r',  'i', 'g',
    /* 384 */ 14, 'p',  'h',  'o', 'n', 'e', '-', 'c', 'o', 'n', 't', 'e', 'x', 't', '=',
    /* 399 */ 5,  'i',  'o',  't', 'l', '=',
    /* 405 */ 1,  '=',
    /* 407 */ 1,  '[',
    /* 409 */ 11, 's',  'i',  'g', 'c', 'o', 'm', 'p', '-', 'i', 'd', '=',
    /* 421 */ 12, 'c',  'o',  'm', 'p', '=', 's', 'i', 'g', 'c', 'o', 'm', 'p',
    /* 434 */ 1,  '?',
    /* 436 */ 1,  '&',
    /* 438 */ 1,  '=',
    /* 440 */ 1,  '[',
    /* 442 */ 1,  ':',
    /* 444 */ 1,  '/',
    /* 446 */ 1,  '?',
    /* 448 */ 1,  '/',
    /* 450 */ 1,  '/',
    /* 452 */ 1,  '/',
    /* 454 */ 1,  '/',
    /* 456 */ 1,  ';',
    /* 458 */ 1,  'A',
    /* 460 */ 1,  ':',
    /* 462 */ 1,  '/',
    /* 464 */ 1,  '/',
    /* 466 */ 1,  '/',
    /* 468 */ 1,  '/',
    /* 470 */ 1,  '/',
    /* 472 */ 1,  '/',
    /* 474 */ 1,  'A',
    /* 476 */ 1,  'A',
    /* 478 */ 1,  'A',
    /* 480 */ 1,  '\t',
    /* 482 */ 1,  '"',
    /* 484 */ 1,  '"',
    /* 486 */ 2,  '\\', '\0',
    /* 489 */ 1,  ';',
    /* 491 */ 4,  't',  'a',  'g', '=',
    /* 496 */ 1,  '=',
    /* 498 */ 1,  ' ',
    /* 500 */ 1,  '/',
    /* 502 */ 1,  '/',
    /* 504 */ 1,  ':',
    /* 506 */ 1,  ';',
    /* 508 */ 4,  't',  't',  'l', '=',
    /* 513 */ 6,  'm',  'a',  'd', 'd', 'r', '=',
    /* 520 */ 9,  'r',  'e',  'c', 'e', 'i', 'v', 'e', 'd', '=',
    /* 530 */ 7,  'b',  'r',  'a', 'n', 'c', 'h', '=',
    /* 538 */ 5,  'r',  'p',  'o', 'r', 't',
    /* 544 */ 1,  '=',
    /* 546 */ 1,  ';',
    /* 548 */ 2,  'q',  '=',
    /* 551 */ 8,  'e',  'x',  'p', 'i', 'r', 'e', 's', '=',
    /* 560 */ 1,  ';',
    /* 562 */ 7,  'D',  'i',  'g', 'e', 's', 't', ' ',
    /* 570 */ 1,  ',',
    /* 572 */ 4,  'i',  'k',  '=', '"',
    /* 577 */ 1,  '"',
    /* 579 */ 4,  'c',  'k',  '=', '"',
    /* 584 */ 1,  '"',
    /* 586 */ 7,  'r',  'e',  'a', 'l', 'm', '=', '"',
    /* 594 */ 1,  '"',
    /* 596 */ 8,  'd',  'o',  'm', 'a', 'i', 'n', '=', '"',
    /* 605 */ 1,  '"',
    /* 607 */ 7,  'n',  'o',  'n', 'c', 'e', '=', '"',
    /* 615 */ 1,  '"',
    /* 617 */ 8,  'o',  'p',  'a', 'q', 'u', 'e', '=', '"',
    /* 626 */ 1,  '"',
    /* 628 */ 6,  'a',  'u',  't', 's', '=', '"',
    /* 635 */ 1,  '"',
    /* 637 */ 6,  's',  't',  'a', 'l', 'e', '=',
    /* 644 */ 10, 'a',  'l',  'g', 'o', 'r', 'i', 't', 'h', 'm', '=',
    /* 655 */ 5,  'q',  'o',  'p', '=', '"',
    /* 661 */ 1,  '"',
    /* 663 */ 1,  ',',
    /* 665 */ 1,  '=',
    /* 667 */ 7,  'D',  'i',  'g', 'e', 's', 't', ' ',
    /* 675 */ 1,  ',',
    /* 677 */ 21, 'i',  'n',  't', 'e', 'g', 'r', 'i', 't', 'y', '-', 'p', 'r', 'o', 't',
    'e',          'c',  't',  'e', 'd', '=', '"',
    /* 699 */ 1,  '"',
    /* 701 */ 10, 'u',  's',  'e', 'r', 'n', 'a', 'm', 'e', '=', '"',
    /* 712 */ 2,  '"',  ' ',
    /* 715 */ 1,  '"',
    /* 717 */ 2,  '"',  ' ',
    /* 720 */ 5,  'u',  'r',  'i', '=', '"',
    /* 726 */ 1,  '"',
    /* 728 */ 4,  'q',  'o',  'p', '=',
    /* 733 */ 8,  'c',  'n',  'o', 'n', 'c', 'e', '=', '"',
    /* 742 */ 1,  '"',
    /* 744 */ 3,  'n',  'c',  '=',
    /* 748 */ 10, 'r',  'e',  's', 'p', 'o', 'n', 's', 'e', '=', '"',
    /* 759 */ 1,  '"',
    /* 761 */ 1,  ' ',
    /* 763 */ 1,  ' ',
    /* 765 */ 1,  ' ',
    /* 767 */ 1,  ' ',
    /* 769 */ 1,  ' ',
    /* 771 */ 1,  '/',
    /* 773 */ 1,  ';',
    /* 775 */ 1,  ' ',
    /* 777 */ 1,  ' ',
    /* 779 */ 1,  ';',
    /* 781 */ 1,  '.',
    /* 783 */ 3,  'i',  'd',  '=',
    /* 787 */ 1,  ';',
    /* 789 */ 7,  'r',  'e',  'a', 's', 'o', 'n', '=',
    /* 797 */ 8,  'e',  'x',  'p', 'i', 'r', 'e', 's', '=',
    /* 806 */ 12, 'r',  'e',  't', 'r', 'y', '-', 'a', 'f', 't', 'e', 'r', '=',
    /* 819 */ 2,  ',',  ' ',
    /* 822 */ 1,  ' ',
    /* 824 */ 4,  ' ',  'G',  'M', 'T',
    /* 829 */ 1,  ' ',
    /* 831 */ 1,  ' ',
    /* 833 */ 1,  ':',
    /* 835 */ 1,  ':',
    /* 837 */ 8,  'R',  'e',  'a', 's', 'o', 'n', ':', ' ',
    /* 846 */ 1,  ',',
    /* 848 */ 2,  '\r', '\n',
    /* 851 */ 1,  ';',
    /* 853 */ 6,  'c',  'a',  'u', 's', 'e', '=',
    /* 860 */ 6,  't',  'e',  'x', 't', '=', '"',
    /* 867 */ 1,  '"',
    /* 869 */ 1,  ',',
};

namespace {
// The text of the row at byte offset at.
constexpr bool cutIs(uint16_t at, const char *text) {
  // The length is counted by hand because strlen is not a constexpr function in standard C++, and
  // this has to run inside static_assert. Counting stops at the first NUL, so a row that contains
  // a NUL cannot be described by text.
  size_t n = 0;
  while (text[n] != '\0') ++n;
  // The length byte must agree before any text is compared, so a mere prefix does not pass:
  // "Digest" has 6 characters, the row at 562 says 7, and the answer is false. The empty row at 0
  // passes with "" and skips the loop.
  if (SipMsgParser_FS_CutArr[at] != n) return false;
  // The text starts one past the length byte. The cast is needed because plain char may be signed:
  // a byte above 127 would then compare as a negative number against a positive one.
  for (size_t i = 0; i < n; ++i)
    if (SipMsgParser_FS_CutArr[at + 1 + i] != static_cast<unsigned char>(text[i])) return false;
  // Reached only when length and every character agree.
  return true;
}
// Walks the rows from offset 0: every row starts where the one before it ends.
constexpr int cutRows() {
  // Counts rows as well as bytes, since a wrong length byte could by chance fall back into step
  // with the later rows and still finish at the right place.
  int rows = 0;
  // Always the offset of a length byte, as long as the rows before it are well formed.
  size_t at = 0;
  // sizeof serves as the element count because the elements are single bytes. The test also keeps
  // the walk from reading a length byte beyond the array.
  while (at < sizeof(SipMsgParser_FS_CutArr)) {
    // One for the length byte plus the text it announces. From the start: 0 + 1 + 0 = 1, then 1 +
    // 1 + 2 = 4, then 4 + 1 + 2 = 7, the same offsets as in the row comments.
    at += 1 + SipMsgParser_FS_CutArr[at];
    ++rows;
  }
  // A last row that claims more bytes than remain carries the walk past the end, and -1 can never
  // equal a row count. A sound table ends exactly: the row at 869 has length 1, and 869 + 1 + 1 =
  // 871.
  return at == sizeof(SipMsgParser_FS_CutArr) ? rows : -1;
}
}  // namespace
// The array size is fixed at 871, so bytes left out of the list become zeros at its end, and the
// walk counts such a zero as an empty row. A new row changes the size and this count, and moves
// every later offset, including the kCut constants and the numbers written out in the checks
// below.
static_assert(cutRows() == 204, "literal rows end to end");
// Offset 0 is the empty literal, a length byte of zero with no text after it.
static_assert(cutIs(0, "") && cutIs(sipmp::kCutCrLf, "\r\n") && cutIs(sipmp::kCutEmptyLine, "\r\n"),
              "line ends");
// A header-name row carries its own colon and space, so writing the row completes the prefix of
// the line. The kCutExtHdrColon row holds the colon and space alone, without a name. Several rows
// share a text, such as those at 54 and 315; these checks prove what would be written, not which
// of the equal rows is meant.
static_assert(cutIs(sipmp::kCutCallId, "Call-ID: ") &&
                  cutIs(sipmp::kCutContLength, "Content-Length: ") &&
                  cutIs(sipmp::kCutCSeq, "CSeq: ") && cutIs(sipmp::kCutContact, "Contact: ") &&
                  cutIs(sipmp::kCutContType, "Content-Type: ") &&
                  cutIs(sipmp::kCutExpires, "Expires: ") && cutIs(sipmp::kCutFrom, "From: ") &&
                  cutIs(sipmp::kCutTo, "To: ") && cutIs(sipmp::kCutVia, "Via: ") &&
                  cutIs(sipmp::kCutRoute, "Route: ") &&
                  cutIs(sipmp::kCutRecRoute, "Record-Route: ") &&
                  cutIs(sipmp::kCutWwwAuthenticate, "WWW-Authenticate: ") &&
                  cutIs(sipmp::kCutProxyAuthenticate, "Proxy-Authenticate: ") &&
                  cutIs(sipmp::kCutProxyAuthorization, "Proxy-Authorization: ") &&
                  cutIs(sipmp::kCutAuthorization, "Authorization: ") &&
                  cutIs(sipmp::kCutReason, "Reason: ") && cutIs(sipmp::kCutExtHdrColon, ": "),
              "header names");
// These separators are a bare comma. The row at 819 is a comma with a space, and an offset that
// slipped there would fail on its length, 2 against 1.
static_assert(cutIs(sipmp::kCutContactSep, ",") && cutIs(sipmp::kCutViaSep, ",") &&
                  cutIs(sipmp::kCutRouteSep, ",") && cutIs(sipmp::kCutRecRouteSep, ",") &&
                  cutIs(sipmp::kCutReasonSep, ","),
              "list separators");
// Each header has an end row of its own, though all hold CR LF. An end that pointed into a
// neighbouring name row would break the line structure of the message, which is what this catches.
static_assert(cutIs(sipmp::kCutCallIdEnd, "\r\n") && cutIs(sipmp::kCutContLengthEnd, "\r\n") &&
                  cutIs(sipmp::kCutCSeqEnd, "\r\n") && cutIs(sipmp::kCutContactEnd, "\r\n") &&
                  cutIs(sipmp::kCutContTypeEnd, "\r\n") && cutIs(sipmp::kCutExpiresEnd, "\r\n") &&
                  cutIs(sipmp::kCutFromEnd, "\r\n") && cutIs(sipmp::kCutToEnd, "\r\n") &&
                  cutIs(sipmp::kCutViaEnd, "\r\n") && cutIs(sipmp::kCutRouteEnd, "\r\n") &&
                  cutIs(sipmp::kCutRecRouteEnd, "\r\n") &&
                  cutIs(sipmp::kCutWwwAuthenticateEnd, "\r\n") &&
                  cutIs(sipmp::kCutProxyAuthenticateEnd, "\r\n") &&
                  cutIs(sipmp::kCutProxyAuthorizationEnd, "\r\n") &&
                  cutIs(sipmp::kCutAuthorizationEnd, "\r\n") &&
                  cutIs(sipmp::kCutExtHdrEnd, "\r\n") && cutIs(sipmp::kCutReasonEnd, "\r\n"),
              "header line ends");
// The row at 486 is a backslash followed by a NUL, with length 2. cutIs counts "\\" as one
// character and so must answer false; the row's three bytes are therefore compared one by one. The
// row at 869 is the last, and its single character fills the array's final byte.
static_assert(cutIs(486, "\\") == false && SipMsgParser_FS_CutArr[486] == 2 &&
                  SipMsgParser_FS_CutArr[487] == '\\' && SipMsgParser_FS_CutArr[488] == '\0' &&
                  cutIs(562, "Digest ") && cutIs(869, ","),
              "rows with a NUL and the last row");

namespace sipmp {

// ---------------------------------------------------------------------------------------------
// Methods: the base method names, matched and written byte for byte.

namespace {
// A row of the method table. Name and length stand side by side so that matching does not have to
// count the name again for each candidate.
struct MethodName {
  // NUL-terminated, because sipMethodName hands it out as a plain string.
  const char *mName;
  // Characters without the closing NUL, as in 6 for INVITE. takeExact is given this as the number
  // of bytes to match, so it must change together with the name.
  uint8_t mLen;
  // Must equal the row's own index; methodsInOrder checks it.
  FS_BaseMethod mValue;
};
// Indexed by enumerator when writing and searched from the top when reading. No name here is the
// beginning of another, so the search order cannot change which one matches. A new name that
// breaks this would need care, because its place is dictated by the enumeration and not by its
// length.
constexpr MethodName kMethods[] = {
    {"NONE", 4, FS_BM_NONE},         {"INVITE", 6, FS_BM_INVITE},
    {"ACK", 3, FS_BM_ACK},           {"OPTIONS", 7, FS_BM_OPTIONS},
    {"BYE", 3, FS_BM_BYE},           {"CANCEL", 6, FS_BM_CANCEL},
    {"REGISTER", 8, FS_BM_REGISTER}, {"PRACK", 5, FS_BM_PRACK},
    {"INFO", 4, FS_BM_INFO},         {"COMET", 5, FS_BM_COMET},
    {"REFER", 5, FS_BM_REFER},       {"SUBSCRIBE", 9, FS_BM_SUBSCRIBE},
    {"NOTIFY", 6, FS_BM_NOTIFY},     {"MESSAGE", 7, FS_BM_MESSAGE},
    {"UPDATE", 6, FS_BM_UPDATE},     {"DO", 2, FS_BM_DO},
    {"PUBLISH", 7, FS_BM_PUBLISH},   {"PING", 4, FS_BM_PING},
};
// Compares each row's enumerator with its index, which is what allows sipMethodName to index the
// table directly instead of searching it.
constexpr bool methodsInOrder() {
  // The bound comes from the table itself, so an added row is checked without any change here.
  for (size_t i = 0; i < sizeof(kMethods) / sizeof(kMethods[0]); ++i)
    if (kMethods[i].mValue != i) return false;
  return true;
}
// Without this, a row inserted in the wrong place would make the encoder write another method's
// name with no error at run time.
static_assert(methodsInOrder(), "method table follows the enumeration");

// The printer's names: the enumerator without its FS_ prefix.
constexpr const char *kMethodLabels[] = {
    "BM_NONE",     "BM_INVITE",  "BM_ACK",    "BM_OPTIONS", "BM_BYE",     "BM_CANCEL",
    "BM_REGISTER", "BM_PRACK",   "BM_INFO",   "BM_COMET",   "BM_REFER",   "BM_SUBSCRIBE",
    "BM_NOTIFY",   "BM_MESSAGE", "BM_UPDATE", "BM_DO",      "BM_PUBLISH", "BM_PING",
};
// 18 rows, so 0 to 17 are valid. The printer uses the same bound for kMethodLabels, and a new
// method therefore needs a label at the same index as well.
constexpr uint32_t kMethodNum = sizeof(kMethods) / sizeof(kMethods[0]);
}  // namespace

// Maps an enumerator to its wire name, or to null when the value lies outside the table; the
// encoder treats that null as a bad record. FS_BM_NONE is inside the table and gives "NONE". The
// string is static and must not be freed.
const char *sipMethodName(uint32_t value) {
  // The parameter is unsigned, so a negative number arrives as a very large one and fails this
  // same comparison.
  return value < kMethodNum ? kMethods[value].mName : nullptr;
}

// The first byte selects the candidates; a name matches as a prefix of the text.
uint16_t _xdSipMsgParser_FS_Method_1(ApGlb *g, FS_BaseMethod *value) {
  // Looks at the next byte for the choice of candidates; the taking is left to takeExact.
  int c = peek(g);
  // Every name in the table starts with a capital letter, so other input needs no search. A
  // lower-case "invite" is thus no base method and is left to the extension token.
  if (c < 'A' || c > 'Z') return kNoMatch;
  for (const MethodName &m : kMethods) {
    // Passes over names that cannot match. For "INFO" only INVITE and INFO are tried: INVITE fails
    // at its third letter and the loop goes on to INFO.
    if (m.mName[0] != c) continue;
    // Matching is case-sensitive and uses the stored length.
    if (takeExact(g, m.mName, m.mLen)) {
      *value = m.mValue;
      // The value is written on this path only.
      return kMatch;
    }
  }
  // The output is left untouched here, so a caller may read it only after kMatch.
  return kNoMatch;
}

// Decodes a method as a base name if one fits, otherwise as an extension token. The order matters:
// a token would also accept "INVITE", and the record would then hold text where the enumerator is
// expected.
uint16_t _xdSipMsgParser_FS_Method(ApGlb *g, FS_Method *rec) {
  // Left without an initial value, since it is read only after a match has set it.
  FS_BaseMethod base;
  if (_xdSipMsgParser_FS_Method_1(g, &base) == kMatch) {
    // The choice tells which union member is live. The encoder and printer go by it alone, so it
    // must be set together with that member.
    rec->choice = FS_Method_mBaseMethod_chosen;
    rec->u.mBaseMethod = base;
    return kMatch;
  }
  // Kept for two uses: the length of the token once the run has been taken, and the place to
  // return to if capturing it fails.
  const char *start = g->mInPtr;
  // An extension method needs at least one token character; with none there is no method here.
  if (!takeRun1(g, _tokSipMsgParser_Token_P_1)) return kNoMatch;
  // takeRun1 has moved mInPtr just past the token, so the difference is its length: three
  // characters taken give 3.
  if (!capText(g, &rec->u.mExtMethod, start, static_cast<size_t>(g->mInPtr - start))) {
    // The token has been taken from the input by now. Going back to its start lets a caller that
    // tries another rule on kNoMatch begin at the same byte.
    g->mInPtr = start;
    return kNoMatch;
  }
  // Set only after the text has been captured, so a failed capture does not mark the record as an
  // extension method.
  rec->choice = FS_Method_mExtMethod_chosen;
  return kMatch;
}

// Encodes either form of method by first reducing it to one string, so that there is a single
// place that writes and a single place that rejects.
uint16_t _xeSipMsgParser_FS_Method(ApGlb *g, const FS_Method *rec) {
  const char *me = "Method";
  // Stays null unless a branch below finds a usable name.
  const char *name = nullptr;
  if (rec->choice == FS_Method_mBaseMethod_chosen)
    name = sipMethodName(rec->u.mBaseMethod);
  else if (rec->choice == FS_Method_mExtMethod_chosen)
    name = rec->u.mExtMethod;
  // Three cases meet here: a base value beyond the table, an extension method whose text is null,
  // and a choice that is neither of the two.
  if (name == nullptr) {
    // Names the choice as the cause before failAs reports the failure of the rule as a whole.
    failChoice(g, me);
    return failAs(g, me);
  }
  // The name goes out as it stands, with nothing added; the space that follows a method in a
  // request line is not this rule's concern.
  return putText(g, name) ? kMatch : failAs(g, me);
}

// Prints a method for reading, not for the wire: a base method appears as its label, such as
// BM_INVITE, where the encoder writes INVITE. The bound and the null test stand in the conditions
// themselves, so an unusable value falls through to the failure branch before a table or pointer
// is touched.
uint16_t _xtSipMsgParser_FS_Method(ApGlb *g, const FS_Method *rec, uint16_t ind) {
  const char *me = "Method";
  // Collects the result of whichever branch runs, so that failAs is called from one place.
  bool ok;
  if (rec->choice == FS_Method_mBaseMethod_chosen && rec->u.mBaseMethod < kMethodNum)
    ok = tLine(g, ind, kMethodLabels[rec->u.mBaseMethod]);
  else if (rec->choice == FS_Method_mExtMethod_chosen && rec->u.mExtMethod != nullptr)
    ok = tNulText(g, ind, "mExtMethod", rec->u.mExtMethod);
  else
    ok = failChoice(g, me) == kMatch;
  // A failed print and an unusable choice end alike, with failAs giving the return value.
  return ok ? kMatch : failAs(g, me);
}

}  // namespace sipmp

namespace {
// Short names that keep the rows of the PDU table readable, held in the 16-bit type used for them.
constexpr uint16_t kRec = apVarType_Record;
constexpr uint16_t kList = apVarType_List;
// For a list PDU the size is that of one pointer, 8 bytes on a 64-bit platform, and not that of a
// list element. Rows 7, 8 and 17 use it; the others give the size of their record.
constexpr uint16_t kHead = sizeof(void *);
}  // namespace

// One row per PDU; rows without rules yet have no record size and fail.
const ApGlbSrc SipMsgParser_FS_SrcArr[18] = {
    {0, 0, "FS_SipMessage", kRec, sizeof(FS_SipMessage), sipmp::_xdpSipMsgParser_FS_SipMessage,
     sipmp::_xepSipMsgParser_FS_SipMessage, sipmp::_xtpSipMsgParser_FS_SipMessage},
    {1, 1, "FS_Uri", kRec, sizeof(FS_Uri), sipmp::_xdpSipMsgParser_FS_Uri,
     sipmp::_xepSipMsgParser_FS_Uri, sipmp::_xtpSipMsgParser_FS_Uri},
    {2, 1, "FS_FromTo", kRec, sizeof(FS_FromTo), sipmp::_xdpSipMsgParser_FS_FromTo,
     sipmp::_xepSipMsgParser_FS_FromTo, sipmp::_xtpSipMsgParser_FS_FromTo},
    {3, 1, "FS_ViaValue", kRec, sizeof(FS_ViaValue), sipmp::_xdpSipMsgParser_FS_ViaValue,
     sipmp::_xepSipMsgParser_FS_ViaValue, sipmp::_xtpSipMsgParser_FS_ViaValue},
    {4, 1, "FS_ContactValue", kRec, sizeof(FS_ContactValue),
     sipmp::_xdpSipMsgParser_FS_ContactValue, sipmp::_xepSipMsgParser_FS_ContactValue,
     sipmp::_xtpSipMsgParser_FS_ContactValue},
    {5, 1, "FS_RouteValue", kRec, sizeof(FS_RouteValue), sipmp::_xdpSipMsgParser_FS_RouteValue,
     sipmp::_xepSipMsgParser_FS_RouteValue, sipmp::_xtpSipMsgParser_FS_RouteValue},
    {6, 1, "FS_RecRouteValue", kRec, sizeof(FS_RecRouteValue),
     sipmp::_xdpSipMsgParser_FS_RecRouteValue, sipmp::_xepSipMsgParser_FS_RecRouteValue,
     sipmp::_xtpSipMsgParser_FS_RecRouteValue},
    {7, 1, "FS_DigestChallenge", kList, kHead, sipmp::_xdpSipMsgParser_FS_DigestChallenge,
     sipmp::_xepSipMsgParser_FS_DigestChallenge, sipmp::_xtpSipMsgParser_FS_DigestChallenge},
    {8, 1, "FS_DigestCredential", kList, kHead, sipmp::_xdpSipMsgParser_FS_DigestCredential,
     sipmp::_xepSipMsgParser_FS_DigestCredential, sipmp::_xtpSipMsgParser_FS_DigestCredential},
    {9, 1, "FS_StartLineValue", kRec, sizeof(FS_StartLineValue),
     sipmp::_xdpSipMsgParser_FS_StartLineValue, sipmp::_xepSipMsgParser_FS_StartLineValue,
     sipmp::_xtpSipMsgParser_FS_StartLineValue},
    {10, 1, "FS_CSeqValue", kRec, sizeof(FS_CSeqValue), sipmp::_xdpSipMsgParser_FS_CSeqValue,
     sipmp::_xepSipMsgParser_FS_CSeqValue, sipmp::_xtpSipMsgParser_FS_CSeqValue},
    {11, 1, "FS_ContTypeValue", kRec, sizeof(FS_ContTypeValue),
     sipmp::_xdpSipMsgParser_FS_ContTypeValue, sipmp::_xepSipMsgParser_FS_ContTypeValue,
     sipmp::_xtpSipMsgParser_FS_ContTypeValue},
    {12, 1, "FS_RAckValue", kRec, sizeof(FS_RAckValue), sipmp::_xdpSipMsgParser_FS_RAckValue,
     sipmp::_xepSipMsgParser_FS_RAckValue, sipmp::_xtpSipMsgParser_FS_RAckValue},
    {13, 1, "FS_EventValue", kRec, sizeof(FS_EventValue), sipmp::_xdpSipMsgParser_FS_EventValue,
     sipmp::_xepSipMsgParser_FS_EventValue, sipmp::_xtpSipMsgParser_FS_EventValue},
    {14, 1, "FS_SubStateValue", kRec, sizeof(FS_SubStateValue),
     sipmp::_xdpSipMsgParser_FS_SubStateValue, sipmp::_xepSipMsgParser_FS_SubStateValue,
     sipmp::_xtpSipMsgParser_FS_SubStateValue},
    {15, 1, "FS_DateValue", kRec, sizeof(FS_DateValue), sipmp::_xdpSipMsgParser_FS_DateValue,
     sipmp::_xepSipMsgParser_FS_DateValue, sipmp::_xtpSipMsgParser_FS_DateValue},
    {16, 1, "FS_ReasonValue", kRec, sizeof(FS_ReasonValue), sipmp::_xdpSipMsgParser_FS_ReasonValue,
     sipmp::_xepSipMsgParser_FS_ReasonValue, sipmp::_xtpSipMsgParser_FS_ReasonValue},
    {17, 1, "FS_MValue", kList, kHead, sipmp::_xdpSipMsgParser_FS_MValue,
     sipmp::_xepSipMsgParser_FS_MValue, sipmp::_xtpSipMsgParser_FS_MValue},
};

// Filled by position: the run of nulls must keep its exact length, or the tables after it would
// land in the wrong members. SipMsgParser_PDUNum goes with the PDU table and has to agree with its
// number of rows.
const ApGlbEntry SipMsgParser_FS_Entry = {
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
    SipMsgParser_FS_SrcArr,
    SipMsgParser_FS_CutArr,
    SipMsgParser_PDUNum,
};
// Both the pointer and what it points to are const, so users can neither redirect it nor change
// the entry through it. The entry has static storage and is never freed.
const ApGlbEntry *const SipMsgParser = &SipMsgParser_FS_Entry;
