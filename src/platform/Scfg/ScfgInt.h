// What the scfg operations share: the entry and exit lines, the open check and the argument
// checks that open every operation.
#pragma once

#include "base/Util/ULog.h"
#include "platform/Scfg/CfgSHMMng.h"
#include "platform/Scfg/Scfg.h"

#define SLOG(lev, ...) ULOG(LIBNCFG, lev, __VA_ARGS__)

#define SCFG_START() SLOG(DEB3, ">>>>> [START %s]", __func__)
#define SCFG_END() SLOG(DEB3, "<<<<< [END %s]", __func__)

#define SCFG_OPEN_CHECK()                                          \
  do {                                                             \
    if (scfgIsOpen() != uTrue) {                                   \
      SLOG(CRIT, "[ERR][%s]SCFG LIB IS NOT OPENED!!!!", __func__); \
      return scfgRtnNotOpen;                                       \
    }                                                              \
  } while (0)

// A pointer argument that is null; the line shows where the argument is held.
#define SCFG_PTR_CHECK(p)                                                                        \
  do {                                                                                           \
    if ((p) == nullptr) {                                                                        \
      SLOG(CRIT, "[ERR][%s]PTR IS NULL. %s(%p)", __func__, #p, static_cast<const void *>(&(p))); \
      return scfgRtnBadArg;                                                                      \
    }                                                                                            \
  } while (0)

// A text argument that is null or empty.
#define SCFG_TEXT_CHECK(t)                                                                   \
  do {                                                                                       \
    if ((t) == nullptr || (t)[0] == '\0') {                                                  \
      SLOG(CRIT, "[ERR][%s]INPUT STRING IS INVAILD. %s is null or len is 0)", __func__, #t); \
      return scfgRtnBadArg;                                                                  \
    }                                                                                        \
  } while (0)
