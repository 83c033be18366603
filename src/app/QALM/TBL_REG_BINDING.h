// The binding table of one virtual cluster, "TBL_REG_BINDING_<vcid>": the row record and the
// table operations. Rows are written and read with SQL on the main connection or sent to DBRM
// as shadow rows. Every value travels as a bound parameter; conditions are a column and a
// value, never statement text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "platform/Dbm/XdiShadow.h"
#include "platform/Xdi/XdiType.h"
#include "platform/Xdi/XdiUtil.h"
#include "sip/SipRegCore/SipRegType.h"

struct XdiHostVar;

constexpr int32_t REG_BINDING_COL_CNT = 31;
constexpr int32_t REG_BINDING_SHADOW_SIZE = 9616;

// Which rows a statement addresses.
enum RegBindCondCol : int32_t {
  regBindCond_all = 0,  // every row of the table
  regBindCond_bindId = 1,
  regBindCond_instId = 2,
  regBindCond_aor = 3,
};

struct RegBindCond {
  RegBindCondCol mCol;
  uint64_t mNum;      // bindId or instId
  const char *mText;  // aor
};
inline RegBindCond regBindCondAll() { return {regBindCond_all, 0, nullptr}; }
inline RegBindCond regBindCondBindId(uint64_t id) { return {regBindCond_bindId, id, nullptr}; }
inline RegBindCond regBindCondInstId(uint32_t id) { return {regBindCond_instId, id, nullptr}; }
inline RegBindCond regBindCondAor(const char *aor) { return {regBindCond_aor, 0, aor}; }
// The condition as text for log lines ("bindId = %lu", "instId = %d", "aor = '%s'").
const char *STR_RegBindCond(const RegBindCond &c);

// The shadow row sent to DBRM; its layout is the column metadata below.
struct TBL_REG_BINDING_SHADOW_TYPE {
  uint8_t VCID;
  uint32_t mRowId;
  uint8_t instId;
  uint64_t bindId;
  char canContact[128];
  char aor[128];
  char contact[1024];
  uint32_t contactInfoFlag;
  char fromUri[128];
  char sipCallId[128];
  uint32_t cseq;
  char uaInfo[64];
  char prid[128];
  uint32_t defaultRegiExpires;
  uint32_t minRegiExpires;
  uint32_t maxRegiExpires;
  char timeInfo[97];
  float qval;
  uint32_t expires;
  uint8_t bindState;
  uint64_t userPtr;
  uint8_t deRegRsn;
  char flags[9];
  char assocUriList[2565];
  char pathList[256];
  char multiAuthInfo[4369];
  char nonce[128];
  uint32_t nonceCnt;
  char opaque[128];
  char ccfUri[128];
  char ecfUri[128];
};
static_assert(sizeof(TBL_REG_BINDING_SHADOW_TYPE) == REG_BINDING_SHADOW_SIZE, "shadow row");

extern const XdiColMeta colMeta[REG_BINDING_COL_CNT];
extern TBL_REG_BINDING_SHADOW_TYPE TBL_REG_BINDING_SHADOW;

class TBL_REG_BINDING {
 public:
  uint8_t VCID;
  uint32_t mRowId;
  uint8_t instId;
  uint64_t bindId;
  char canContact[129];
  char aor[129];
  char contact[1025];
  uint32_t contactInfoFlag;
  char fromUri[129];
  char sipCallId[129];
  uint32_t cseq;
  char uaInfo[65];
  char prid[129];
  uint32_t defaultRegiExpires;
  uint32_t minRegiExpires;
  uint32_t maxRegiExpires;
  SipRegTime timeInfo;
  float qval;
  uint32_t expires;
  uint8_t bindState;
  uint64_t userPtr;
  uint8_t deRegRsn;
  SipRegFlags flags;
  SipRegAssocUriList assocUriList;
  char pathList[257];
  SipMultiAuthInfo multiAuthInfo;
  char nonce[129];
  uint32_t nonceCnt;
  char opaque[129];
  char ccfUri[129];
  char ecfUri[129];

  TBL_REG_BINDING() {}
  ~TBL_REG_BINDING() {}
  TBL_REG_BINDING(const TBL_REG_BINDING &) = default;
  TBL_REG_BINDING &operator=(const TBL_REG_BINDING &) = default;

  void mSetZero();
  void mSetHostVarZero();
  void mSetDefaultVal() {}

  XdiRtn mCreateTable(uint32_t vcid);
  XdiRtn mDropTable(uint32_t vcid);
  XdiRtn mCreateIndex(const char *connName, uint32_t vcid, const char *indexName, Boolean unique,
                      int32_t type, const char *columns);
  XdiRtn mDropIndex(const char *connName, uint32_t vcid, const char *indexName);

  XdiRtn mInsert(uint32_t vcid);
  // Every column but bindId of the rows the condition names.
  XdiRtn mUpdate(uint32_t vcid, const RegBindCond &cond);
  XdiRtn mDelete(uint32_t vcid, const RegBindCond &cond);
  // Opens the selection and loads its first row; mSelectNext the following ones.
  XdiRtn mSelect(uint32_t vcid, const RegBindCond &cond);
  // The same for one page of an instance's rows: those whose row id is past afterRowId, in row
  // id order, at most rows of them.
  XdiRtn mSelectPage(uint32_t vcid, uint32_t instId, int32_t afterRowId, uint32_t rows);
  XdiRtn mSelectNext();

  XdiRtn mCreateShadow(uint32_t vcid, int32_t rowMaxCnt);
  XdiRtn mInsertShadow(uint32_t vcid);
  XdiRtn mUpdateShadow(uint32_t vcid);
  XdiRtn mDeleteShadow(uint32_t vcid);

  // The shadow image of the row (what mInsertShadow sends); keys false leaves mRowId and bindId
  // empty, as an update sends it.
  void mFillShadow(TBL_REG_BINDING_SHADOW_TYPE *img, bool keys) const;
  // The CREATE TABLE text of a cluster into buf.
  static Boolean sCreateTableText(uint32_t vcid, char *buf, size_t size);

 private:
  XdiRtn mOpenSelect(const char *fn, uint32_t vcid, const char *where, XdiHostVar *vars,
                     int32_t cnt);
};

// The authentication vectors as a row stores them: the secrets (password or HA1, XRES, IK, CK,
// response) zeroed, everything else kept.
void tblRegBindingMaskSecrets(SipMultiAuthInfo *info);
