// Row records of the provisioned parameter tables: each is a row of its database table and the
// element value of its table in the system-parameter segment, which the owner block writes and
// this process reads in place. Offsets are fixed; text fields hold a terminated text of at most
// their size minus one characters when the owner wrote them right, so readers bound them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComENUM.h"
#include "platform/Xdi/XdiType.h"

// The database operations every record with a database twin carries (TBL_SysParam.cpp): the
// table created on the replication hosts and added to the replication, dropped, and rows
// inserted, updated, deleted and selected on the main connection. whereCond is a printf format
// of the condition (one without arguments: "%s", ""); its text goes into the statement as it
// is, so callers format only values they made themselves. Values of the record are always
// bound, never put into the statement text.
#define CC_DB_CLASS_MEMBERS                                                                  \
  XdiRtn mCreateTable();                                                                     \
  XdiRtn mDropTable();                                                                       \
  XdiRtn mInsert();                                                                          \
  XdiRtn mUpdate(const char *whereCond, ...) __attribute__((format(printf, 2, 3)));          \
  XdiRtn mDelete(const char *whereCond, ...) __attribute__((format(printf, 2, 3)));          \
  XdiRtn mSelect(const char *whereCond, ...) __attribute__((format(printf, 2, 3)));          \
  XdiRtn mSelectNext();                                                                      \
  XdiRtn mCreateIndex(const char *connName, const char *indexName, Boolean unique, int type, \
                      const char *columns);                                                  \
  XdiRtn mDropIndex(const char *connName, const char *indexName);                            \
  void mSetZero();                                                                           \
  void mSetHostVarZero();                                                                    \
  void mSetDefaultVal()

struct R_CSCF_SYSTEM_INFO {
  uint8_t VCID;
  B_systemInfoType C_SYSTEMINFO_TYPE;
  char C_VALUE[41];
  char C_DESCR[65];

  CC_DB_CLASS_MEMBERS;
};

struct R_CSCF_TIMER_INFO {
  uint8_t VCID;
  B_TimerType C_TIMER_ID;
  B_TimerUnit C_VALUE_TYPE;
  uint32_t C_VALUE;
  uint32_t C_MIN_VALUE;
  uint32_t C_MAX_VALUE;
  uint32_t C_DEF_VALUE;
  char C_DESCR[65];

  CC_DB_CLASS_MEMBERS;
};

struct R_CSCF_AUTH_DATA {
  uint8_t VCID;
  uint32_t C_AUTH_IDX;
  char C_SIP_AUTH[33];
  char C_DIA_AUTH[33];

  CC_DB_CLASS_MEMBERS;
};

struct R_CSCF_HOME_DOMAIN {
  uint8_t VCID;
  char C_DOMAIN[65];
  uint32_t C_DEF_AUTH_TYPE;
  uint16_t C_DOMAIN_SHM_IDX;
  char C_DESCR[65];

  CC_DB_CLASS_MEMBERS;
};

struct R_CSCF_OVLD_CONF {
  uint8_t VCID;
  uint16_t C_HOST_ID;
  B_ovldMth C_METHOD;
  uint32_t C_MAN_CPS;
  uint32_t C_MAN_RPS;
  uint32_t C_MAN_CPU_MIN;
  uint32_t C_MAN_CPU_MAJ;
  uint32_t C_MAN_CPU_CRI;
  uint32_t C_MAN_GAP_MIN;
  uint32_t C_MAN_GAP_MAJ;
  uint32_t C_MAN_GAP_CRI;
  char C_DESCR[65];

  CC_DB_CLASS_MEMBERS;
};

struct R_CSCF_NUM_PLAN {
  uint8_t VCID;
  uint32_t C_NUMPLAN_IDX;
  B_numPlanType C_REQURI_NUM_TYPE;
  B_numPlanType C_TO_HDR_NUM_TYPE;
  char C_COUNTRY_CODE[11];
  char C_TOLL_ACCESS_CODE[11];
  char C_INTL_ACCESS_CODE[11];
  char C_VIDEO_ACCESS_CODE[11];

  CC_DB_CLASS_MEMBERS;
};

static_assert(sizeof(R_CSCF_SYSTEM_INFO) == 116 &&
                  offsetof(R_CSCF_SYSTEM_INFO, C_SYSTEMINFO_TYPE) == 4 &&
                  offsetof(R_CSCF_SYSTEM_INFO, C_VALUE) == 8 &&
                  offsetof(R_CSCF_SYSTEM_INFO, C_DESCR) == 49,
              "R_CSCF_SYSTEM_INFO layout");
static_assert(sizeof(R_CSCF_TIMER_INFO) == 96 && offsetof(R_CSCF_TIMER_INFO, C_TIMER_ID) == 4 &&
                  offsetof(R_CSCF_TIMER_INFO, C_VALUE_TYPE) == 8 &&
                  offsetof(R_CSCF_TIMER_INFO, C_VALUE) == 12 &&
                  offsetof(R_CSCF_TIMER_INFO, C_MIN_VALUE) == 16 &&
                  offsetof(R_CSCF_TIMER_INFO, C_MAX_VALUE) == 20 &&
                  offsetof(R_CSCF_TIMER_INFO, C_DEF_VALUE) == 24 &&
                  offsetof(R_CSCF_TIMER_INFO, C_DESCR) == 28,
              "R_CSCF_TIMER_INFO layout");
static_assert(sizeof(R_CSCF_AUTH_DATA) == 76 && offsetof(R_CSCF_AUTH_DATA, C_AUTH_IDX) == 4 &&
                  offsetof(R_CSCF_AUTH_DATA, C_SIP_AUTH) == 8 &&
                  offsetof(R_CSCF_AUTH_DATA, C_DIA_AUTH) == 41,
              "R_CSCF_AUTH_DATA layout");
static_assert(sizeof(R_CSCF_HOME_DOMAIN) == 140 && offsetof(R_CSCF_HOME_DOMAIN, C_DOMAIN) == 1 &&
                  offsetof(R_CSCF_HOME_DOMAIN, C_DEF_AUTH_TYPE) == 68 &&
                  offsetof(R_CSCF_HOME_DOMAIN, C_DOMAIN_SHM_IDX) == 72 &&
                  offsetof(R_CSCF_HOME_DOMAIN, C_DESCR) == 74,
              "R_CSCF_HOME_DOMAIN layout");
static_assert(sizeof(R_CSCF_OVLD_CONF) == 108 && offsetof(R_CSCF_OVLD_CONF, C_HOST_ID) == 2 &&
                  offsetof(R_CSCF_OVLD_CONF, C_METHOD) == 4 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_CPS) == 8 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_RPS) == 12 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_MIN) == 16 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_MAJ) == 20 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_CPU_CRI) == 24 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_MIN) == 28 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_MAJ) == 32 &&
                  offsetof(R_CSCF_OVLD_CONF, C_MAN_GAP_CRI) == 36 &&
                  offsetof(R_CSCF_OVLD_CONF, C_DESCR) == 40,
              "R_CSCF_OVLD_CONF layout");
static_assert(sizeof(R_CSCF_NUM_PLAN) == 60 && offsetof(R_CSCF_NUM_PLAN, C_NUMPLAN_IDX) == 4 &&
                  offsetof(R_CSCF_NUM_PLAN, C_REQURI_NUM_TYPE) == 8 &&
                  offsetof(R_CSCF_NUM_PLAN, C_TO_HDR_NUM_TYPE) == 12 &&
                  offsetof(R_CSCF_NUM_PLAN, C_COUNTRY_CODE) == 16 &&
                  offsetof(R_CSCF_NUM_PLAN, C_TOLL_ACCESS_CODE) == 27 &&
                  offsetof(R_CSCF_NUM_PLAN, C_INTL_ACCESS_CODE) == 38 &&
                  offsetof(R_CSCF_NUM_PLAN, C_VIDEO_ACCESS_CODE) == 49,
              "R_CSCF_NUM_PLAN layout");
static_assert(std::is_standard_layout<R_CSCF_SYSTEM_INFO>::value &&
                  std::is_standard_layout<R_CSCF_OVLD_CONF>::value &&
                  std::is_trivially_copyable<R_CSCF_SYSTEM_INFO>::value &&
                  std::is_trivially_copyable<R_CSCF_TIMER_INFO>::value &&
                  std::is_trivially_copyable<R_CSCF_AUTH_DATA>::value &&
                  std::is_trivially_copyable<R_CSCF_HOME_DOMAIN>::value &&
                  std::is_trivially_copyable<R_CSCF_OVLD_CONF>::value &&
                  std::is_trivially_copyable<R_CSCF_NUM_PLAN>::value,
              "rows lie in shared memory");
