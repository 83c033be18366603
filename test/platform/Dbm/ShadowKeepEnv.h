// The row queue over DBRM's stand-in: the queue emptied before and after each test and read on
// the test's own clock (gNow, milliseconds, from 1000), and a table of the test's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "DbmTestEnv.h"
#include "platform/Dbm/XdiShadowKeep.h"

namespace dbmtest {

class ShadowKeepEnv : public DbmEnv {
 protected:
  void SetUp() override {
    DbmEnv::SetUp();
    if (IsSkipped()) return;
    xdiShadowKeepResetForTest();
    gNow = 1000;
    xdiShadowKeepSetClockForTest([] { return gNow; });
    memset(&tbl, 0, sizeof(tbl));
    memset(cols, 0, sizeof(cols));
  }
  void TearDown() override {
    xdiShadowKeepResetForTest();
    xdiShadowKeepSetClockForTest(nullptr);
    DbmEnv::TearDown();
  }
  // The table: its name, the size of its rows and its columns, described with column().
  void describe(const char *name, int32_t rowSize, int32_t colCnt) {
    snprintf(tbl.tblName, sizeof(tbl.tblName), "%s", name);
    tbl.rowMaxCnt = 100;
    tbl.rowSize = rowSize;
    tbl.colCnt = colCnt;
  }
  void column(int i, const char *name, XdiColType type, int32_t size, int32_t offset,
              int32_t key = 0) {
    snprintf(cols[i].colName, sizeof(cols[i].colName), "%s", name);
    cols[i].colType = type;
    cols[i].colSize = size;
    cols[i].colOffset = offset;
    cols[i].colKey = key;
  }

  static inline int64_t gNow = 0;
  XdiTblMeta tbl;
  XdiColMeta cols[3];
};

}  // namespace dbmtest
