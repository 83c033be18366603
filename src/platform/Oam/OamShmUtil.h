// Small helpers of the OAM common shared memory: the separators of the OAM data files (from
// the OAM interface file), the trimming and number conversion of their fields, the text of the
// fault event kinds, and the growable array in which the current-alarm and registration
// accessors keep their selections.
#pragma once

#include <cstdint>

#include "base/Gen/GenArray.h"
#include "platform/Oam/OaType.h"

constexpr char DEFAULT_LINE_SEPARATOR = ';';
constexpr char DEFAULT_FILED_SEPARATOR = '#';

// The first character of GENERAL's LINE_SEPARATOR, else ';'.
char getLineSeparator();
// The first character of GENERAL's FILED_SEPARATOR, else '#'.
char getFieldSeparator();
// Ends the text before its trailing blanks, tabs, ';' and line feeds; returns str.
char *rTrim(char *str);
// The first character that is neither blank nor tab; a text of at most one character, or of
// blanks and tabs only, comes back unchanged.
char *lTrim(char *str);
// Hexadecimal when the text holds "0x" or "0X" (every character a digit, others 0), else
// decimal as atol; 32 bits.
int32_t chkNumVal(const char *val);
int32_t hex2Dec(const char *val);
// "fltEventTypeAlarm" ...; "Unknown(%d)" in gOsUtilStr for other values.
const char *osUtilEventType2Str(FltEventType eventType);
extern char gOsUtilStr[128];

// One selection of an accessor: its buffer and how far it was handed out.
struct SelectBuff {
  void *mObjPtr;
  void *mSelectBuff;
  uint32_t mSelectCnt;
  uint32_t mNextSelectIdx;
};
GEN_ARRAY_DECLARE(SelectBuffArray, SelectBuff);
constexpr uint32_t OAM_SELECT_ARRAY_NUM = 20;
constexpr uint32_t OAM_SELECT_ARRAY_GROW = 2;
