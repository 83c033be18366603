// Result of the database access layer, shared by every xdi operation.
#pragma once

#include <cstdint>

// Numbers the outcomes of the access layer with fixed values. Success is 0, so a plain truth test
// on a result is also true for xdiRtn_NO_DATA and xdiRtn_EXIST; compare with the exact code
// instead.
enum XdiRtn : int32_t {
  xdiRtn_SUCCESS = 0,
  xdiRtn_NO_DATA = 1,
  xdiRtn_EXIST = 2,
  xdiRtn_INVAILD_HANDLE = 3,
  xdiRtn_SQL_ERROR = 4,
  xdiRtn_INVALID_VALUE = 5,
  xdiRtn_DISCONNECTED = 6,
  xdiRtn_NOT_EXIST = 7,
  xdiRtn_CONN_ERROR = 8,
  xdiRtn_SHADOW_KEY_NOT_EXIST = 9,
  xdiRtn_SHADOW_KEY_MAX_ERROR = 10,
  xdiRtn_METADB_ERROR = 11,
  xdiRtn_SHADOW_PAGE_CREATE_ERROR = 12,
  xdiRtn_INVALID_COMMAND = 13,
  xdiRtn_INVAILD_HSTMT = 14,
  xdiRtn_ALLOC_STMT_ERROR = 15,
  xdiRtn_SQL_PREPARE_ERROR = 16,
  xdiRtn_SQL_BIND_ERROR = 17,
  xdiRtn_SQL_EXECUTE_ERROR = 18,
  xdiRtn_MAXIMUM = 19,
};
