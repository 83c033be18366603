/*
 * Turns the enum values of the iFC records into text for logs. Each table is indexed by the enum
 * value and ends with the name of its MAX value, so a new enumerator needs its text at the same
 * position.
 */
#include "cscf/Ifc/IfcType.h"

#include <cstdio>

// The trigger types start at 1, so slot 0 holds a filler text that keeps the rest aligned.
const char *const IfcSptTypeA[IFC_SPTTYPE_MAX + 1] = {
    "IFC_INVALID_SPT",  "IFC_REQUEST_URI", "IFC_METHOD",     "IFC_SIP_HEADER",
    "IFC_SESSION_CASE", "IFC_SDP_LINE",    "IFC_SPTTYPE_MAX"};
const char *const IfcHSSSessTypeA[IFC_HSSSESS_MAX + 1] = {"IFC_ORIGIN",     "IFC_TERM_REG",
                                                          "IFC_TERM_UNREG", "IFC_ORIG_UNREG",
                                                          "IFC_ORIG_CDIV",  "IFC_HSSSESS_MAX"};
const char *const IfcRegisterTypeA[IFC_REGTYPE_MAX + 1] = {"IFC_INIT_REG", "IFC_RE_REG",
                                                           "IFC_DE_REG", "IFC_REGTYPE_MAX"};
const char *const IfcProfIndTypeA[IFC_PROFIND_MAX + 1] = {"IFC_REGI", "IFC_UNREGI",
                                                          "IFC_PROFIND_MAX"};
const char *const IfcSvcDomTypeA[IFC_SVCDOM_MAX + 1] = {
    "IFC_BCN", "IFC_WIBRO", "IFC_Kavit", "IFC_VOIP", "IFC_HOMEFMC", "IFC_MVOIP", "IFC_SVCDOM_MAX"};
const char *const IfcSessTypeA[IFC_SESS_MAX + 1] = {
    "IFC_REGISTER",   "IFC_REREGISTER", "IFC_DEREGISTER", "IFC_ORIG",    "IFC_TERM_REG",
    "IFC_TERM_UNREG", "IFC_ORIG_UNREG", "IFC_ORIG_CDIV",  "IFC_SESS_MAX"};
const char *const IfcSessInfoTypeA[IFC_SESSINFO_MAX + 1] = {
    "IFC_SESS_CONTINUE", "IFC_SESS_TERMINATED", "IFC_SESSINFO_MAX"};

// With the 7 trigger texts, 3 gives "IFC_SIP_HEADER" and 9 gives "unknown(9)". That pointer stays
// good for three further unknown values; the fourth overwrites its buffer.
const char *ifcTypeText(const char *const *table, int n, int value) {
  if (table != nullptr && value >= 0 && value < n) return table[value];
  static char bufs[4][24];
  static unsigned next = 0;
  char *b = bufs[next++ % 4];
  snprintf(b, sizeof(bufs[0]), "unknown(%d)", value);
  return b;
}
