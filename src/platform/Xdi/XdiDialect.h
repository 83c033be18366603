// The dialect the access layer speaks, as every driver reads it: the "SYSTEM_." qualifier,
// "FROM DUAL" and "INDEXTYPE IS BTREE" go (quoted texts are copied as they are); ALTER SESSION
// SET QUERY_TIMEOUT and ALTER REPLICATION are read here and carried out by the driver.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Xdi/XdiSql.h"

namespace xdidialect {

bool idChar(char c);
const char *skipSpace(const char *p);
// The word at p equals w (without case) and ends there.
bool wordAt(const char *p, const char *w);

// The text in the driver's own SQL. With marks, each "?" input marker becomes "$n" (n from 1)
// and DOUBLE a DOUBLE PRECISION; *nMarks (when given) gets the number of markers.
std::string translate(const char *in, bool marks, int32_t *nMarks);

// First word is INSERT, UPDATE or DELETE: the statement counts its rows.
bool isDml(const char *text);

// "ALTER SESSION ..." (1), "ALTER REPLICATION ..." (2) or neither (0); *rest: after the two words.
int alterKind(const char *text, const char **rest);

// "SET QUERY_TIMEOUT = n" after ALTER SESSION: seconds, 0 without limit.
int32_t parseQueryTimeout(const char *text, int64_t *secs, XdiSqlStatus *st);

// name STOP | START | ADD TABLE FROM u.t TO u.t | DROP TABLE FROM u.t TO u.t, after ALTER
// REPLICATION. Names are kept as written, as the catalogue query compares them.
struct ReplChange {
  enum Verb { kStop, kStart, kAdd, kDrop } mVerb;
  char mRep[XDI_SQL_NAME_LEN];
  char mLocalUser[XDI_SQL_NAME_LEN];
  char mLocalTable[128];
  char mRemoteUser[XDI_SQL_NAME_LEN];
  char mRemoteTable[128];
};
int32_t parseAlterReplication(const char *text, ReplChange *c, XdiSqlStatus *st);

}  // namespace xdidialect
