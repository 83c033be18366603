// What the single-region tables (GenShmArray, genSr::GenShmUId, genSr::GenShmHash) share: the
// choice and use of the table lock kept in the head, and the record dump of their printers.
// These tables have no clusters and no change hook; the table object is the head of its region.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "base/Gen/GenShmType.h"
#include "base/Gen/GenUtil.h"

namespace genSr {

// Takes the table lock: the mutex when it was set up, else the semaphore set. A head on which
// neither was set up (laid out by mInitBase only) is refused rather than operating on a set id
// that was never opened. Failure texts go to errorData.
Boolean lock(GenMutex *mutex, GenSem *sem);
Boolean unlock(GenMutex *mutex, GenSem *sem);

// Sets up the lock after a layout. With semkey null the mutex is initialised in place (failure
// text mutexFailText); otherwise the set of *semkey is opened.
Boolean setUpLock(GenMutex *mutex, GenSem *sem, const key_t *semkey, const char *mutexFailText);

// "(<objName>)<field> Hex Dump Size = %4d\n", the dump of a record below 2,048 bytes and a
// newline, or the too-big line for a larger one.
bool printObj(GenShmPrinter &p, int indent, const char *objName, const char *field, const void *obj,
              uint32_t size);

// The dump head line "<name> Size[%lu]\n".
bool printHead(GenShmPrinter &p, int indent, const char *name, unsigned long size);

const char *boolText(Boolean b);

}  // namespace genSr
