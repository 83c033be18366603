/*
 * Converts between raw bytes and hex text, and maps the layer's codes to names and to ODBC type
 * codes. Encoding goes through a digit table built at compile time, while both decoders share one
 * helper that checks the whole text before it writes. The mapping functions are switches or
 * range-checked name arrays that log an unknown value and return a fallback, so callers get no
 * error from them. The functions keep no changing state of their own and can be called in any
 * order.
 */
#include "platform/Xdi/XdiUtil.h"

#include <cstring>

#include "base/Util/ULog.h"

namespace {

constexpr char bin2str[] = "0123456789ABCDEF";

// The two digits of every byte value, for a row image's hex columns (~8 KB a binding).
struct HexPairs {
  // Indexed by byte value, with no NUL after a pair, so exactly two characters are copied from a
  // row. Byte 0xA7 is row 167 and holds 'A', '7'.
  char mDigits[256][2];
  constexpr HexPairs() : mDigits() {
    for (int b = 0; b < 256; b++) {
      mDigits[b][0] = bin2str[b >> 4];
      mDigits[b][1] = bin2str[b & 0x0F];
    }
  }
};
constexpr HexPairs kHexPairs;

// Value of a hex digit of either case, -1 for any other character.
int sHexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Shared body of both decoders; fn is the name written to the log. The count is zeroed before any
// check, so each refusal leaves it at 0, and it is set only after all bytes are stored.
Boolean sHexStr2Bin(const char *fn, const char *hexStr, uint8_t *bin, uint64_t binCap,
                    uint32_t *binSize) {
  if (binSize != nullptr) *binSize = 0;
  if (hexStr == nullptr || bin == nullptr) {
    ULOG(APP, MAJ, "%s> invalid argument", fn);
    return uFalse;
  }
  size_t len = strlen(hexStr);
  // The UINT32_MAX test matters for the form without a capacity, which passes UINT64_MAX: it keeps
  // the byte count from being truncated when it is stored in 32 bits.
  if (len % 2 != 0 || len / 2 > binCap || len / 2 > UINT32_MAX) {
    ULOG(APP, MAJ, "%s> invalid hex text length(%zu) room(%llu)", fn, len,
         static_cast<unsigned long long>(binCap));
    return uFalse;
  }
  // A separate pass over all digits before the first store, so a bad digit near the end cannot
  // leave bin half written.
  for (size_t i = 0; i < len; i++) {
    if (sHexVal(hexStr[i]) < 0) {
      ULOG(APP, MAJ, "%s> invalid hex digit at(%zu) of length(%zu)", fn, i, len);
      return uFalse;
    }
  }
  // The first digit of a pair is the high half: "A7" gives 10 * 16 + 7 = 167.
  for (size_t k = 0; k < len / 2; k++)
    bin[k] = static_cast<uint8_t>(sHexVal(hexStr[2 * k]) * 16 + sHexVal(hexStr[2 * k + 1]));
  if (binSize != nullptr) *binSize = static_cast<uint32_t>(len / 2);
  return uTrue;
}

}  // namespace

// hexStr needs room for 2 * binSize + 1 characters; nothing here checks it. With 19 bytes, the
// first loop takes two blocks of eight and the second loop the last three.
void xdiBin2HexStr(const uint8_t *bin, uint32_t binSize, char *hexStr) {
  // Most of a binding's records are unused zero bytes: eight of them at a time.
  static constexpr char kZeros[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                      '0', '0', '0', '0', '0', '0', '0', '0'};
  uint32_t k = 0;
  while (k + 8 <= binSize) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since bin + k need not be aligned for a
    // 64-bit read. The test for zero gives the same answer in either byte order.
    memcpy(&word, bin + k, sizeof(word));
    if (word == 0) {
      // The offset is widened before doubling, because 2 * k would wrap in 32 bits once k reaches
      // 2^31.
      memcpy(hexStr + 2 * static_cast<uint64_t>(k), kZeros, sizeof(kZeros));
    } else {
      for (uint32_t j = k; j < k + 8; j++)
        memcpy(hexStr + 2 * static_cast<uint64_t>(j), kHexPairs.mDigits[bin[j]], 2);
    }
    k += 8;
  }
  for (; k < binSize; k++)
    memcpy(hexStr + 2 * static_cast<uint64_t>(k), kHexPairs.mDigits[bin[k]], 2);
  hexStr[2 * static_cast<uint64_t>(binSize)] = '\0';
}

// Has no capacity to check against, so the caller must know that bin holds half the text's length.
Boolean xdiHexStr2Bin(const char *hexStr, uint8_t *bin, uint32_t *binSize) {
  return sHexStr2Bin("xdiHexStr2Bin", hexStr, bin, UINT64_MAX, binSize);
}

Boolean xdiHexStr2Bin(const char *hexStr, uint8_t *bin, uint32_t binCap, uint32_t *binSize) {
  return sHexStr2Bin("xdiHexStr2Bin", hexStr, bin, binCap, binSize);
}

// Repeats one digit and does not encode a number: bin 10 with binSize 2 gives "AAAA".
void xdiSetBin2HexStr(uint32_t bin, uint32_t binSize, char *hexStr) {
  char digit = bin2str[bin > 15 ? 0 : bin];
  uint64_t n = 2 * static_cast<uint64_t>(binSize);
  for (uint64_t i = 0; i < n; i++) hexStr[i] = digit;
  hexStr[n] = '\0';
}

const char *xdiIdxType2Str(int32_t type) {
  switch (type) {
    case XDI_IDX_BTREE:
      return "BTREE";
    case XDI_IDX_RTREE:
      return "RTREE";
  }
  ULOG(APP, MAJ, "%s> unknown xdi index type(%d)", "xdiIdxType2Str", type);
  return "";
}

const char *xdiCmd2Str(XdiCmd command) {
  static const char *const names[] = {"CREATE SHADOW", "INSERT SHADOW", "UPDATE SHADOW",
                                      "DELETE SHADOW", "CONNECT DB",    "DISCONNECT DB"};
  uint32_t c = command;
  // The unsigned compare covers both ends of the range, and XDI_MAX_CMD_NO itself falls through to
  // the log. A new command needs its name at the matching position.
  if (c < sizeof(names) / sizeof(names[0])) return names[c];
  ULOG(APP, MAJ, "%s> unknown XdiCmd(%d)", "xdiCmd2Str", static_cast<int>(c));
  return "";
}

const char *xdiColType2Str(XdiColType colType) {
  // Indexed directly by the enum value; the empty first entry is there because the types start at
  // 1.
  static const char *const names[] = {"",      "xc8",     "xuc8",  "xi8",    "xui8",  "xi16",
                                      "xui16", "xi32",    "xui32", "xi64",   "xui64", "xf32",
                                      "xf64",  "Boolean", "enum",  "userdef"};
  int32_t t = colType;
  if (t >= XDI_CT_XC8 && t <= XDI_CT_USERDEF) return names[t];
  ULOG(APP, MAJ, "%s> unknown xdiColType(%d)", "xdiColType2Str", t);
  return "";
}

// The key bits can be combined, so both together (0x11) have a case of their own; any other bit
// makes the value unknown.
const char *xdiColKey2Str(int32_t colKey) {
  switch (colKey) {
    case 0:
      return "none";
    case XDI_COL_KEY_PRIMARY | XDI_COL_KEY_SHADOW:
      return "primary & shadow";
    case XDI_COL_KEY_PRIMARY:
      return "primary";
    case XDI_COL_KEY_SHADOW:
      return "shadow";
  }
  ULOG(APP, MAJ, "%s> unknown xdiColKey(%d)", "xdiColKey2Str", colKey);
  return "";
}

int16_t xdiColType2C(XdiColType colType) {
  switch (colType) {
    case XDI_CT_XC8:
    case XDI_CT_XUC8:
    case XDI_CT_USERDEF:
      return 1;
    case XDI_CT_XI8:
      return -26;
    case XDI_CT_XUI8:
      return -28;
    case XDI_CT_XI16:
      return -15;
    case XDI_CT_XUI16:
      return -17;
    case XDI_CT_XI32:
    // Boolean and enum columns are bound as signed 32-bit integers, so their variables must be
    // four bytes wide.
    case XDI_CT_BOOL:
    case XDI_CT_ENUM:
      return -16;
    case XDI_CT_XUI32:
      return -18;
    case XDI_CT_XI64:
      return -25;
    case XDI_CT_XUI64:
      return -27;
    case XDI_CT_XF32:
      return 7;
    case XDI_CT_XF64:
      return 8;
  }
  ULOG(APP, MAJ, "%s> unknown xdiColType2C(%d)", "xdiColType2C", static_cast<int>(colType));
  return 1;
}

// For integers the size is the number of decimal digits of the widest unsigned value: 3 for 255, 5
// for 65535, 10 for 4294967295 and 20 for 18446744073709551615. Signed types share the size of
// their unsigned partner.
int16_t xdiColType2Sql(XdiColType colType, int32_t colSize, int32_t *sqlSize) {
  int16_t type;
  int32_t size;
  switch (colType) {
    case XDI_CT_XC8:
    case XDI_CT_XUC8:
      // A column of one character becomes SQL_CHAR, a longer one SQL_VARCHAR.
      type = colSize < 2 ? 1 : 12;
      size = colSize;
      break;
    case XDI_CT_XI8:
    case XDI_CT_XUI8:
      type = 2;
      size = 3;
      break;
    case XDI_CT_XI16:
    case XDI_CT_XUI16:
      type = 2;
      size = 5;
      break;
    case XDI_CT_XI32:
    case XDI_CT_XUI32:
    case XDI_CT_BOOL:
    case XDI_CT_ENUM:
      type = 2;
      size = 10;
      break;
    case XDI_CT_XI64:
    case XDI_CT_XUI64:
      type = 2;
      size = 20;
      break;
    case XDI_CT_XF32:
      type = 6;
      size = 0;
      break;
    case XDI_CT_XF64:
      type = 8;
      size = 0;
      break;
    case XDI_CT_USERDEF:
      type = 12;
      size = colSize;
      break;
    default:
      ULOG(APP, MAJ, "%s> unknown xdiColType2C(%d)", "xdiColType2Sql", static_cast<int>(colType));
      return 1;
  }
  if (sqlSize != nullptr) *sqlSize = size;
  return type;
}

// The copy into str is unchecked. The longest names here have 14 characters, 15 bytes with the
// NUL, so a longer one may not fit a caller's 16-byte buffer.
char *xdiSqlCtype2Str(int16_t sqlCtype, char *str) {
  const char *name;
  switch (sqlCtype) {
    case 1:
      name = "SQL_C_CHAR";
      break;
    case 7:
      name = "SQL_C_FLOAT";
      break;
    case 8:
      name = "SQL_C_DOUBLE";
      break;
    case -15:
      name = "SQL_C_SSHORT";
      break;
    case -16:
      name = "SQL_C_SLONG";
      break;
    case -17:
      name = "SQL_C_USHORT";
      break;
    case -18:
      name = "SQL_C_ULONG";
      break;
    case -25:
      name = "SQL_C_SBIGINT";
      break;
    case -26:
      name = "SQL_C_STINYINT";
      break;
    case -27:
      name = "SQL_C_UBIGINT";
      break;
    case -28:
      name = "SQL_C_UTINYINT";
      break;
    default:
      ULOG(APP, MAJ, "%s> unknown sqlCtype(%d)", "xdiSqlCtype2Str", sqlCtype);
      name = "unknonw";
  }
  strcpy(str, name);
  return str;
}

// Covers each code that xdiColType2Sql can return; a code added there needs a name here.
char *xdiSqlType2Str(int16_t sqlType, char *str) {
  const char *name;
  switch (sqlType) {
    case 1:
      name = "SQL_CHAR";
      break;
    case 2:
      name = "SQL_NUMERIC";
      break;
    case 6:
      name = "SQL_FLOAT";
      break;
    case 8:
      name = "SQL_DOUBLE";
      break;
    case 12:
      name = "SQL_VARCHAR";
      break;
    default:
      ULOG(APP, MAJ, "%s> unknown sqlType(%d)", "xdiSqlType2Str", sqlType);
      name = "unknown";
  }
  strcpy(str, name);
  return str;
}

Boolean xdiIsSqlName(const char *name, uint32_t maxLen) {
  if (name == nullptr) return uFalse;
  uint32_t i = 0;
  for (; name[i] != '\0'; i++) {
    char c = name[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    // The length is tested only while a character is left, so a name of exactly maxLen passes:
    // with maxLen 2, "T1" is accepted, "ABC" fails at i = 2, and "1T" fails at once on its leading
    // digit.
    if (!(alpha || (digit && i > 0)) || i >= maxLen) return uFalse;
  }
  // An empty name never enters the loop and is refused here.
  return i > 0 ? uTrue : uFalse;
}
