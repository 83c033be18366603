// Helpers of the database-status library for a local database-manager daemon and for blocks:
// its connection data, a block's addresses, and whole reads and writes on a descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkType.h"
#include "platform/Dbm/DbmApp.h"
#include "platform/Scfg/ScfgParamList.h"

constexpr uint16_t DBM_DEFAULT_PORT = SCFG_PARAM("DMB_PORT").mDefaultNum();
constexpr uint32_t DBM_CONN_NUM = 32;

// host must hold 16 bytes ("localhost6" or "localhost").
Boolean dbmUtilGetConnInfo(BkIPvMode *ipmode, char *host, uint16_t *port, uint32_t *connNum);
Boolean dbmGetBlkInfo(const char *blkName, uint8_t instId, DbmBlkInfo *blkInfo);
ssize_t dbmWriten(int fd, const void *buff, size_t n);
ssize_t dbmReadn(int fd, void *buff, size_t n);
