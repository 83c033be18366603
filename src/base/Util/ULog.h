// The process log: level and module words, the line writer and the guard macro every call
// site uses.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// Bits of g_logLev and g_procMask. They live in a namespace because FILE, MIN and friends
// would collide with the C library; call sites name them through ULOG(APP, MIN, ...).
namespace ulog {
// levels
constexpr uint32_t INFO = 0x100;
constexpr uint32_t WARN = 0x200;
constexpr uint32_t MIN = 0x400;
constexpr uint32_t MAJ = 0x800;
constexpr uint32_t CRIT = 0x1000;
constexpr uint32_t DEB0 = 0x10000;
constexpr uint32_t DEB1 = 0x20000;
constexpr uint32_t DEB2 = 0x40000;
constexpr uint32_t DEB3 = 0x80000;
constexpr uint32_t MSGHD = 0x100000;
constexpr uint32_t MSGBD = 0x200000;
// line format
constexpr uint32_t SEQNO = 0x10;
constexpr uint32_t YEAR = 0x20;
constexpr uint32_t DATE = 0x40;
constexpr uint32_t ONCEOPEN = 0x80;
// destinations
constexpr uint32_t FILE = 0x1;
constexpr uint32_t NET = 0x2;
constexpr uint32_t TTY = 0x4;
// modules (g_procMask)
constexpr uint32_t APP = 0x1;
constexpr uint32_t LIBPS = 0x2;
constexpr uint32_t LIBAP = 0x4;
constexpr uint32_t LIBIPCA = 0x8;
constexpr uint32_t LIBBK = 0x10;
constexpr uint32_t LIBHA = 0x20;
constexpr uint32_t LIBXML = 0x40;
constexpr uint32_t LIBNCFG = 0x80;
constexpr uint32_t LIBPD = 0x100;
constexpr uint32_t LIBOAMA = 0x200;
constexpr uint32_t LIBOAMM = 0x400;
constexpr uint32_t LIBCSM = 0x800;
constexpr uint32_t LIBCFG = 0x1000;
constexpr uint32_t LIBPSM = 0x2000;
constexpr uint32_t LIBGS = 0x4000;
constexpr uint32_t LIBCTF = 0x8000;
constexpr uint32_t LIBDBIF = 0x10000;
constexpr uint32_t LIBPDNS = 0x20000;
constexpr uint32_t LIBXDI = 0x40000;
constexpr uint32_t LIBMMS = 0x80000;
constexpr uint32_t LIBCE = 0x100000;
constexpr uint32_t STK = 0x102;
constexpr uint32_t LIBPE = 0x400000;
constexpr uint32_t LIBEH248 = 0x800000;
}  // namespace ulog

extern uint32_t g_logLev;
extern uint32_t g_procMask;

// Writes one line; the caller has tested the level and module bits (use ULOG).
int uLogGen(unsigned int lev, const char *pFile, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The one guard of every log call: written only when the level bit is on in g_logLev and the
// module bit in g_procMask. Outside text goes in as an argument of "%s", never as the format.
#define ULOG(mod, lev, ...)                                                  \
  do {                                                                       \
    if ((g_logLev & ulog::lev) && (g_procMask & ulog::mod))                  \
      uLogGen(ulog::lev, __FILE_NAME__, __LINE__, __VA_ARGS__);              \
  } while (0)
