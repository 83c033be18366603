// The SQLite driver of the embedded-SQL runtime. A database host is the file "<dir>/<host>.db";
// a connect never creates it, so a missing file is a host that is down, and a file that goes
// away under an open connection is a lost connection (SQLSTATE 08S01). Files run in WAL mode
// with a busy timeout of the connect's TIMEOUT seconds.
//
// The dialect the access layer speaks is answered here: the catalogue tables SYS_TABLES_,
// SYS_USERS_ and SYS_REPL_ITEMS_ (the "SYSTEM_." qualifier is dropped), DUAL, V$DATABASE with
// the file's signature, ALTER SESSION SET QUERY_TIMEOUT, "INDEXTYPE IS BTREE", and ALTER
// REPLICATION (STOP, START, ADD TABLE, DROP TABLE), which keeps its items in SYS_REPL_ITEMS_.
// All accounts of a file share one schema.
#pragma once

#include <cstddef>

#include "platform/Xdi/XdiSql.h"

class XdiSqliteDriver : public XdiSqlDriver {
 public:
  explicit XdiSqliteDriver(const char *dir);
  XdiSqlSession *mConnect(const XdiSqlConnInfo &info, XdiSqlStatus *st) override;
  const char *mGetDir() const { return mDir; }
  // The file of a host into path; uFalse for a host name that is not a plain name.
  Boolean mHostPath(const char *host, char *path, size_t size) const;

 private:
  char mDir[256];
};

// The driver used when none is set: files in $QEL_DB_DIR, else in $QEL_HOME/db, else in ./db.
XdiSqlDriver *xdiSqliteDefaultDriver();
