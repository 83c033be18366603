// Value conversions of the database access layer: byte arrays to hex text and back, and the
// names of the layer's enumerations and of the ODBC type codes of its column types.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// Column type of a shadow table.
enum XdiColType : int32_t {
  XDI_CT_XC8 = 1,
  XDI_CT_XUC8 = 2,
  XDI_CT_XI8 = 3,
  XDI_CT_XUI8 = 4,
  XDI_CT_XI16 = 5,
  XDI_CT_XUI16 = 6,
  XDI_CT_XI32 = 7,
  XDI_CT_XUI32 = 8,
  XDI_CT_XI64 = 9,
  XDI_CT_XUI64 = 10,
  XDI_CT_XF32 = 11,
  XDI_CT_XF64 = 12,
  XDI_CT_BOOL = 13,
  XDI_CT_ENUM = 14,
  XDI_CT_USERDEF = 15,
};

// Command of a shadow-table request.
enum XdiCmd : uint32_t {
  XDI_CMD_CREATE_SHADOW = 0,
  XDI_CMD_INSERT_SHADOW = 1,
  XDI_CMD_UPDATE_SHADOW = 2,
  XDI_CMD_DELETE_SHADOW = 3,
  XDI_CMD_CONNECT_DB = 4,
  XDI_CMD_DISCONNECT_DB = 5,
  XDI_MAX_CMD_NO = 6,
};

// Key bits of a column.
constexpr int32_t XDI_COL_KEY_PRIMARY = 0x01;
constexpr int32_t XDI_COL_KEY_SHADOW = 0x10;

// Index types.
constexpr int32_t XDI_IDX_BTREE = 1;
constexpr int32_t XDI_IDX_RTREE = 2;

// 2 x binSize upper-case hex digits of bin, high nibble first, then a NUL.
void xdiBin2HexStr(const uint8_t *bin, uint32_t binSize, char *hexStr);
// The bytes of an even-length text of hex digits (either case) into bin, and the byte count
// into *binSize when it is not null. Any other text is refused: uFalse, nothing written to bin,
// *binSize 0. The second form also refuses a text of more than binCap bytes.
Boolean xdiHexStr2Bin(const char *hexStr, uint8_t *bin, uint32_t *binSize);
Boolean xdiHexStr2Bin(const char *hexStr, uint8_t *bin, uint32_t binCap, uint32_t *binSize);
// 2 x binSize copies of the hex digit of bin (of 0 when bin is above 15), then a NUL.
void xdiSetBin2HexStr(uint32_t bin, uint32_t binSize, char *hexStr);

// Constant texts; an unknown value is logged and gives an empty text.
const char *xdiIdxType2Str(int32_t type);
const char *xdiCmd2Str(XdiCmd command);
const char *xdiColType2Str(XdiColType colType);
const char *xdiColKey2Str(int32_t colKey);

// ODBC C data type code of a column type (1, the character type, for an unknown one).
int16_t xdiColType2C(XdiColType colType);
// ODBC SQL data type code of a column type and its column size in *sqlSize; an unknown type
// gives 1 and leaves *sqlSize alone.
int16_t xdiColType2Sql(XdiColType colType, int32_t colSize, int32_t *sqlSize);
// ODBC names of the type codes into str (at least 16 bytes); returns str.
char *xdiSqlCtype2Str(int16_t sqlCtype, char *str);
char *xdiSqlType2Str(int16_t sqlType, char *str);

// uTrue when name is an SQL identifier [A-Za-z_][A-Za-z0-9_]* of at most maxLen characters:
// the only form in which a name that cannot be bound goes into a statement text.
Boolean xdiIsSqlName(const char *name, uint32_t maxLen = 127);
