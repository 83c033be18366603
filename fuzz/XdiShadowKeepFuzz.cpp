// DBRM's answers to kept shadow rows on arbitrary bytes: the first two bytes give the body
// length the head claims, the rest the body. An answer that does not read is dropped; one that
// reads confirms or fails at most the kept row it names; the queue stays whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Util/ULog.h"
#include "platform/Dbm/XdiShadowKeep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_logLev = 0;
  xdiShadowKeepResetForTest();
  XdiTblMeta tbl;
  memset(&tbl, 0, sizeof(tbl));
  snprintf(tbl.tblName, sizeof(tbl.tblName), "%s", "TBL_FUZZ_1");
  tbl.rowSize = 16;
  const char row[16] = {};
  // Kept without a link asked for: each fails as such, took a request number and is kept.
  for (uint32_t i = 0; i < 3; i++) xdiShadowKeepRow(XDI_CMD_INSERT_SHADOW, &tbl, 1, i, row, i);
  if (size < 2) return 0;
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  memset(static_cast<void *>(m.get()), 0, sizeof(*m));
  m->mHead.mMsgID = DB_rsExecSql;
  uint16_t len = 0;
  memcpy(&len, data, 2);
  m->mHead.mBodyLen = len;
  const size_t n = size - 2 < sizeof(m->mBody) ? size - 2 : sizeof(m->mBody);
  memcpy(m->mBody, data + 2, n);
  xdiShadowKeepAnswer(nullptr, nullptr, m.get(), nullptr);
  if (xdiShadowKeptCount() < 2 || xdiShadowKeptCount() > 3) abort();
  return 0;
}
