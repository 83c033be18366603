/*
 * Reads the separator characters from the configuration with built-in fallbacks, trims and
 * converts text fields, and names event kinds. The helpers work independently of each other, apart
 * from chkNumVal handing hexadecimal text to hex2Dec.
 */
#include "platform/Oam/OamShmUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Oam/OaIfIni.h"

// One buffer for the whole process: the next unknown event kind overwrites the text returned for
// the last one.
char gOsUtilStr[128];

char getLineSeparator() {
  char *v = nullptr;
  if (oaIfIniGetGeneralValue("LINE_SEPARATOR", &v) != oaRtnSuccess || v == nullptr ||
      v[0] == '\0') {
    ULOG(APP, MIN, "get Line Separator fail.[DEFAULT_LINE_SEPARATOR](ret=%c)",
         DEFAULT_LINE_SEPARATOR);
    return DEFAULT_LINE_SEPARATOR;
  }
  return v[0];
}

char getFieldSeparator() {
  char *v = nullptr;
  if (oaIfIniGetGeneralValue("FILED_SEPARATOR", &v) != oaRtnSuccess || v == nullptr ||
      v[0] == '\0') {
    ULOG(APP, INFO, "use default[DEFAULT_FILED_SEPARATOR](ret=%c)", DEFAULT_FILED_SEPARATOR);
    return DEFAULT_FILED_SEPARATOR;
  }
  return v[0];
}

char *rTrim(char *str) {
  if (str == nullptr) return nullptr;
  // Cuts in place from the end, so "ab; \n" becomes "ab" and inner blanks stay.
  for (size_t n = strlen(str); n > 0; n--) {
    char c = str[n - 1];
    if (c != ' ' && c != '\t' && c != ';' && c != '\n') break;
    str[n - 1] = '\0';
  }
  return str;
}

char *lTrim(char *str) {
  if (str == nullptr || strlen(str) <= 1) return str;
  char *p = str;
  while (*p == ' ' || *p == '\t') p++;
  // The result may point into the middle of str, so it must not be freed in its place.
  return *p == '\0' ? str : p;
}

int32_t hex2Dec(const char *val) {
  if (val == nullptr) return 0;
  uint32_t v = 0;
  for (const char *p = val; *p != '\0'; p++) {
    uint32_t d = 0;
    if (*p >= '0' && *p <= '9')
      d = static_cast<uint32_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'f')
      d = static_cast<uint32_t>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F')
      d = static_cast<uint32_t>(*p - 'A' + 10);
    // For "0x1F" the 'x' counts as 0, giving 0, 0, 1, 31. Unsigned arithmetic wraps, so only the
    // last eight digits matter.
    v = v * 16u + d;
  }
  return static_cast<int32_t>(v);
}

int32_t chkNumVal(const char *val) {
  if (val == nullptr) return 0;
  if (strstr(val, "0x") == nullptr && strstr(val, "0X") == nullptr)
    return static_cast<int32_t>(static_cast<uint32_t>(atol(val)));
  return hex2Dec(val);
}

const char *osUtilEventType2Str(FltEventType eventType) {
  switch (eventType) {
    case fltEventTypeAlarm:
      return "fltEventTypeAlarm";
    case fltEventTypeFault:
      return "fltEventTypeFault";
    case fltEventTypeStatus:
      return "fltEventTypeStatus";
    default:
      snprintf(gOsUtilStr, sizeof(gOsUtilStr), "Unknown(%d)", static_cast<int>(eventType));
      return gOsUtilStr;
  }
}
