// The system parameters and the segment keys QALM reads from the configuration segment, by name,
// with the default a reader takes when the name is absent and the bounds it holds a number to.
// One list for the readers, the lab file (sim/lab/LabFile.cpp) and the documents' check
// (test/docs): a reader names its parameter with SCFG_PARAM / SCFG_SHMKEY / SCFG_SEMKEY, which
// do not compile for a name missing here, and takes its default and bounds from the row.
//
// Adding a parameter is one row below (and its row in docs/OPERATIONS.md, which the documents'
// check compares with this list). The parameters of the environment topology (X_PARAM_L) are no
// rows: they are never read from the segment.
#pragma once

#include <cstddef>
#include <cstdint>

enum ScfgParamKind {
  scfgParamKind_value,   // a system parameter (scfgGetSysParamValue)
  scfgParamKind_shmKey,  // a shared-memory key (scfgGetShmKey)
  scfgParamKind_semKey,  // a semaphore key (scfgGetSemKey)
};

// Whether a reader can do without the name.
enum ScfgParamNeed {
  scfgParamNeed_optional,  // absent: the default, or the behaviour without it
  scfgParamNeed_required,  // absent: the reader fails
};

struct ScfgParamDef {
  const char *mName;
  ScfgParamKind mKind;
  ScfgParamNeed mNeed;
  // The text a reader takes when the name is absent, as it reads a value (decimal, or hex with
  // 0x); null: none (required, or the reader does without a value).
  const char *mDefault;
  // A number the reader takes lies in mMin..mMax; mMax 0: any text (no number, or unbounded).
  uint32_t mMin;
  uint32_t mMax;

  // The default as a number (decimal, or hex with 0x); 0 without one.
  constexpr uint32_t mDefaultNum() const {
    const char *t = mDefault;
    if (t == nullptr) return 0;
    uint32_t base = 10;
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      base = 16;
      t += 2;
    }
    uint32_t v = 0;
    for (; *t != '\0'; t++) {
      const char c = *t;
      const uint32_t d = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                                : base;
      if (d >= base) break;
      v = v * base + d;
    }
    return v;
  }
  constexpr bool mBounded() const { return mMax != 0; }
};

#define SCFG_P_(name, need, def, lo, hi) \
  ScfgParamDef { name, scfgParamKind_value, scfgParamNeed_##need, def, lo, hi }
#define SCFG_K_(kind, name, need, def) \
  ScfgParamDef { name, scfgParamKind_##kind, scfgParamNeed_##need, def, 0, 0 }

inline constexpr ScfgParamDef g_ScfgParams[] = {
    // name, need, default, bounds of a number (0, 0: none)
    // capacities and switches of the call model
    SCFG_P_("SYSTEMID", optional, nullptr, 0, 0),
    SCFG_P_("CSCF_BINDING_NUM", optional, "250000", 0, 0),
    SCFG_P_("CSCF_CALL_CPS", optional, "350", 0, 0),
    SCFG_P_("CSCF_CALL_AHT", optional, "120", 0, 0),
    SCFG_P_("CSCF_REG_CPS", optional, "0", 0, 0),
    SCFG_P_("CSCF_SIP_TRS_MAX", optional, "0", 0, 0),
    SCFG_P_("CSCF_IFC_NUM", optional, "5000", 0, 2147483647),
    SCFG_P_("CSCF_IFCCHG_NUM", optional, "30000", 0, 2147483647),
    SCFG_P_("CHECK_OVLC", optional, nullptr, 0, 0),
    SCFG_P_("USE_REG_QOS", optional, nullptr, 0, 0),
    SCFG_P_("GRUU_ENCRYPT_KEY", optional, nullptr, 0, 0),
    SCFG_P_("CSCF_3RD_REG_WAIT_MS", optional, "4000", 100, 30000),
    // the SIP side's addresses
    SCFG_P_("EXTERNAL_IP_VERSION", optional, "IPv4", 0, 0),
    SCFG_P_("EXTERNAL_IP_MODE", optional, "SINGLE_STACK", 0, 0),
    SCFG_P_("PCSCF_ADDR", optional, nullptr, 0, 0),
    SCFG_P_("ICSCF_ADDR", optional, nullptr, 0, 0),
    SCFG_P_("SCSCF_ADDR", optional, nullptr, 0, 0),
    // the platform's peers
    SCFG_P_("DUZI_PORT", optional, "30002", 1, 65535),
    SCFG_P_("DMB_PORT", optional, "11245", 1, 65535),
    SCFG_P_("LDDH_PORT", optional, "30009", 1, 65535),
    SCFG_P_("LDSH_PORT", optional, "30010", 1, 65535),
    SCFG_P_("HA_PORT", optional, "11244", 1, 65535),
    SCFG_P_("HA_LINK_INTERVAL", optional, "1", 0, 0),
    SCFG_P_("PLSM_TIMESTAMP_INTV", optional, "1", 1, 86400),
    SCFG_P_("IPC_ACCESS_MULT", optional, "0x9E3779B1", 1, 0xFFFFFFFFu),
    SCFG_P_("IPC_AUTH_WAIT_MAX", optional, "128", 1, 65535),
    SCFG_P_("IPC_AUTH_WAIT_MS", optional, "5000", 100, 600000),
    // the database hosts
    SCFG_P_("DB_IP_VERSION", required, nullptr, 0, 0),
    SCFG_P_("DB_USER_ID", required, nullptr, 0, 0),
    SCFG_P_("DB_USER_PASSWD", required, nullptr, 0, 0),
    SCFG_P_("DB_SYS_ID", required, nullptr, 0, 0),
    SCFG_P_("DB_SYS_PASSWD", required, nullptr, 0, 0),
    SCFG_P_("DB_HOST1", required, nullptr, 0, 0),
    SCFG_P_("DB_HOST2", required, nullptr, 0, 0),
    SCFG_P_("DB_PORT", required, nullptr, 0, 0),
    SCFG_P_("DB_REP_NAME", optional, nullptr, 0, 0),
    SCFG_P_("DB_REP_HOST1", optional, nullptr, 0, 0),
    SCFG_P_("DB_REP_HOST2", optional, nullptr, 0, 0),
    SCFG_P_("DB_REP_PORT", optional, nullptr, 0, 0),
    SCFG_P_("DB_DRIVER", optional, nullptr, 0, 0),
    SCFG_P_("DB_NAME", optional, nullptr, 0, 0),
    SCFG_P_("DB_SOCKET_DIR", optional, nullptr, 0, 0),
    SCFG_P_("DB_CALL_TIMEOUT", optional, "500", 50, 600000),
    SCFG_P_("DB_START_TIMEOUT", optional, "10", 1, 600),

    // shared-memory keys: the segments QALM makes
    SCFG_K_(shmKey, "CSCF_FS_BIND_SHMKEY", optional, "0x77883301"),
    SCFG_K_(shmKey, "CSCF_FS_CALL_SHMKEY", optional, "0x77883302"),
    SCFG_K_(shmKey, "CSCF_FS_SUBS_SHMKEY", optional, "0x77883303"),
    SCFG_K_(shmKey, "CSCF_FS_DIALOG_SHMKEY", optional, "0x77883304"),
    SCFG_K_(shmKey, "CSCF_QULM_CONTEXT_SHMKEY", optional, "0x77883305"),
    SCFG_K_(shmKey, "CSCF_QOLM_CONTEXT_SHMKEY", optional, "0x77883306"),
    SCFG_K_(shmKey, "CSCF_QALM_CONTEXT_SHMKEY", optional, "0x36097664"),
    SCFG_K_(shmKey, "CSCF_BCM_PA_CONTEXT_SHMKEY", optional, "0x77883308"),
    // the segments QALM attaches
    SCFG_K_(shmKey, "CSCF_SYS_PARAM_SHMKEY", optional, "0x3000"),
    SCFG_K_(shmKey, "CSCF_FAIL_CODE_SHMKEY", optional, "0xB000"),
    SCFG_K_(shmKey, "CSCF_OVLD", optional, "0x7000"),
    SCFG_K_(shmKey, "CSCF_SSD_SHMKEY", required, nullptr),
    SCFG_K_(shmKey, "HA_SHMKEY", optional, "0x3001"),
    SCFG_K_(shmKey, "IPC_SHMKEY", required, nullptr),
    SCFG_K_(shmKey, "OAM_COMMON_SHMKEY", required, nullptr),
    SCFG_K_(shmKey, "OAMA_OAMC_SHMKEY", required, nullptr),
    SCFG_K_(shmKey, "OAMA_OARM_SHMKEY", required, nullptr),
    SCFG_K_(shmKey, "OAMA_SHMKEY_PREFIX", required, nullptr),
    // semaphore keys
    SCFG_K_(semKey, "OAMA_COMMON_SEMKEY", required, nullptr),
    SCFG_K_(semKey, "OAMA_OARM_SEMKEY", required, nullptr),
    SCFG_K_(semKey, "OAMA_SEMKEY_PREFIX", required, nullptr),
};

#undef SCFG_P_
#undef SCFG_K_

inline constexpr size_t g_ScfgParamNum = sizeof(g_ScfgParams) / sizeof(g_ScfgParams[0]);

constexpr bool scfgParamSameName(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// The row of a name and kind; g_ScfgParamNum when there is none.
constexpr size_t scfgParamIndex(const char *name, ScfgParamKind kind) {
  for (size_t i = 0; i < g_ScfgParamNum; i++)
    if (g_ScfgParams[i].mKind == kind && scfgParamSameName(g_ScfgParams[i].mName, name)) return i;
  return g_ScfgParamNum;
}

// The row of a name and kind at run time; null when there is none (names are exact, case counts).
inline const ScfgParamDef *scfgParamFind(const char *name, ScfgParamKind kind) {
  const size_t i = name != nullptr ? scfgParamIndex(name, kind) : g_ScfgParamNum;
  return i < g_ScfgParamNum ? &g_ScfgParams[i] : nullptr;
}

template <size_t I>
constexpr const ScfgParamDef &scfgParamAt() {
  static_assert(I < g_ScfgParamNum, "not in the list of src/platform/Scfg/ScfgParamList.h");
  return g_ScfgParams[I];
}

// The row of a name read by a reader, checked when compiled.
#define SCFG_PARAM(name) (scfgParamAt<scfgParamIndex(name, scfgParamKind_value)>())
#define SCFG_SHMKEY(name) (scfgParamAt<scfgParamIndex(name, scfgParamKind_shmKey)>())
#define SCFG_SEMKEY(name) (scfgParamAt<scfgParamIndex(name, scfgParamKind_semKey)>())
