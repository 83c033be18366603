// The flat interface of the database access layer: connect, reconnect, the host index and
// disconnect; SQL run at once, row counts, the table existence test, the health query, the
// signature, transactions and the query timeout; adding tables to and removing them from the
// database replication. Log lines begin with the operation's name and "> ".
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "platform/Xdi/XdiConn.h"
#include "platform/Xdi/XdiString.h"
#include "platform/Xdi/XdiType.h"

constexpr int32_t XDI_SQL_STMT_LEN = 65536;
constexpr int32_t XDI_DB_SGNTR_LEN = 512;

// Connection the statement in progress runs on (null when the main connection is down); the
// table classes of other libraries set it too.
extern const char *pConnName;
// The autocommit state the layer believes the connections to have: on (non-zero) unless
// xdiAltibaseBegin has opened a transaction. Starts at -1.
extern Boolean gAutoCommitFlag;
// The count statement in progress, shared with the table classes for their row statements.
extern char sql_stmt[XDI_SQL_STMT_LEN];

// A statement or a database's message as an operator's line shows it: its words, and each
// literal it holds (a string in single or double quotes, a parenthesized value after '=' as a
// message's "Key (contact)=(...)" has) as its length ('#12', "#12"), for the values come from
// outside (a contact, a Call-ID, a nonce) and a message quotes them back in double quotes. A
// statement doubles a quote inside its quoted names; a message need not (a server quotes a
// value back as it stands), so there a double-quoted value runs to the message's last '"', or
// to the end of a key's value that holds that quote.
// Into out (outLen bytes, cut to them and terminated), which is returned.
constexpr size_t kXdiShownLen = 320;
enum class XdiShown { kMessage, kStatement };
const char *xdiSqlShown(const char *text, char *out, size_t outLen,
                        XdiShown kind = XdiShown::kMessage);
// A table class's failed statement (sql, its status st): the operator's line "<fn>> FAIL:
// [code:SQLSTATE] str(..) SQL(..)" (MAJ, module APP) as xdiSqlShown shows both, and both whole
// at DEB0.
struct XdiSqlStatus;
void xdiSqlFailLines(const char *fn, const XdiSqlStatus *st, const char *sql);

// Connections.
XdiRtn xdiAltibaseConnect(Boolean iteration);
XdiRtn xdiAltibaseReconnect(Boolean iteration);
// The process is in service: the connections standing and every later connect and call are
// bounded by DB_CALL_TIMEOUT instead of the start-up's DB_START_TIMEOUT.
void xdiAltibaseInService();
void xdiAltibaseDisconnect();
void xdiAltibaseImmediDisconnect();
void xdiAltibaseDisconnect(const char *connName);
// One attempt of the named connection; iteration is not used.
XdiRtn xdiAltibaseConnect(const char *connName, const char *hostname, uint16_t port,
                          const char *userid, const char *passwd, Boolean iteration);
Boolean xdiChgDbHost(uint16_t dbHostIdx);
Boolean xdiGetDbHostIdx(uint16_t *dbHostIdx);

// Statements formatted printf-style, run at once on the main or the named connection. A text
// that does not fit its 65,536-byte buffer is refused (xdiRtn_SQL_ERROR).
XdiRtn xdiAltibaseSQLExecute(const char *qry, ...) __attribute__((format(printf, 1, 2)));
XdiRtn xdiAltibaseSQLExecute(const char *connName, const char *qry, ...)
    __attribute__((format(printf, 2, 3)));
// A built text, run as it is (never as a format); an overflowed builder is refused.
XdiRtn xdiAltibaseSQLExecute(const XdiString &sql);
XdiRtn xdiAltibaseSQLExecute(const char *connName, const XdiString &sql);

// Rows of tablename (of "tablename_vcid" for a non-zero vcid) matching the formatted condition
// (empty: all rows); the count, or -4 (xdiRtn_SQL_ERROR), -6 (xdiRtn_DISCONNECTED).
int32_t xdiAltibaseGetCount(const char *tablename, uint32_t vcid, const char *qry, ...)
    __attribute__((format(printf, 3, 4)));
int32_t xdiAltibaseGetCount(const char *connName, const char *tablename, uint32_t vcid,
                            const char *qry, ...) __attribute__((format(printf, 4, 5)));

// xdiRtn_EXIST or xdiRtn_NOT_EXIST for the user account's table (its name with "_vcid" for a
// non-zero vcid, at most 40 characters).
XdiRtn xdiAltibaseExistTable(const char *tablename, uint32_t vcid);
XdiRtn xdiAltibaseExistTable(const char *connName, const char *tableName, uint32_t vcid);
XdiRtn xdiAltibaseExistRepTable(const char *tableName, uint32_t vcid);

XdiRtn xdiAltibaseNormal();
// The database signature into dbSgntr (512 bytes; NUL-terminated only when shorter).
XdiRtn xdiAltibaseDbSgntr(char *dbSgntr);

XdiRtn xdiAltibaseBegin();
XdiRtn xdiAltibaseCommit();
XdiRtn xdiAltibaseRollback();
XdiRtn xdiAltibaseSetQueryTimeout(uint32_t timeout);

// The table ("tableName_vcid" for a non-zero vcid) made, or no longer, an item of the database
// replication on both replication hosts; success at once without replication.
XdiRtn xdiAddReplication(const char *tableName, uint32_t vcid);
XdiRtn xdiDelReplication(const char *tablename, uint32_t vcid);
