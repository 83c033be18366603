// The PostgreSQL driver of the embedded-SQL runtime, on the server's client library (libpq). A
// database host is a server: reached over TCP at the host name and the connect's port, or, with
// a socket directory, through the Unix socket in "<dir>/<host>" (a server of this machine, also
// from another network namespace). Every account logs in with its password to the one database
// named in the settings; all accounts of a database share its schema, as on the SQLite driver.
//
// The dialect of the access layer is answered as on the SQLite driver: the catalogue views
// SYS_TABLES_ (names upper-cased, as unquoted names are folded), SYS_USERS_ (the login roles),
// SYS_REPL_ITEMS_, V$DATABASE, "FROM DUAL", "INDEXTYPE IS BTREE", DOUBLE, ALTER SESSION SET
// QUERY_TIMEOUT (the statement timeout) and ALTER REPLICATION, kept in SYS_REPL_ITEMS_; the
// catalogue is made on the first connect to a database. Values are always sent apart from the
// statement text; a 64-bit unsigned value goes as the same 64 bits in a signed integer. A lost
// server is SQLSTATE 08S01, a refused connect 08001 (28000 for a refused login).
//
// Built only when libpq was found; xdiPgDriver then returns null.
#pragma once

#include "platform/Xdi/XdiSql.h"

// uTrue when the library was built with the driver.
Boolean xdiPgAvailable();

// A driver for database dbName, through the socket directory sockDir (null or empty: TCP).
// Drivers of the same settings are one; they live until the process ends. Null without libpq
// or for names that do not fit.
XdiSqlDriver *xdiPgDriver(const char *dbName, const char *sockDir);
