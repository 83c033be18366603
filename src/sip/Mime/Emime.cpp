// The boundary engine's flat interface.
#include "sip/Mime/Emime.h"

#include <new>

#include "base/Util/ULog.h"

// Failure shows in two ways, a null from the nothrow new or an mIsValid the constructor never
// raised, and both come back as null. The caller releases a good result with emimeTerm.
EmimeEntity *emimeInit(uint32_t maxMultiPartNum) {
  EmimeEntity *entity = new (std::nothrow) EmimeEntity(maxMultiPartNum);
  if (entity == nullptr || entity->mIsValid != uTrue) {
    ULOG(APP, MIN, "<emimeInit> entity = new EmimeEntity(%d) Fail",
         static_cast<int>(maxMultiPartNum));
    // The pointer may be null here, which delete accepts.
    delete entity;
    return nullptr;
  }
  return entity;
}

Boolean emimeTerm(EmimeEntity *entity) {
  if (entity == nullptr) {
    ULOG(APP, MIN, "<emimeTerm> Invalid NULL Input");
    return uFalse;
  }
  delete entity;
  return uTrue;
}

Boolean emimeRegisterBoundaryChar(EmimeEntity *entity, uint8_t bchar) {
  if (entity == nullptr) {
    ULOG(APP, MIN, "<emimeRegisterBoundaryChar> Invalid NULL Input");
    return uFalse;
  }
  // The flag goes into the table that all entities share, so the character becomes valid for each
  // of them.
  return entity->mRegisterBoundaryChar(bchar);
}

Boolean emimeCleanBoundaryCharSet(EmimeEntity *entity) {
  if (entity == nullptr) {
    ULOG(APP, MIN, "<emimeCleanBoundaryCharSet> Invalid NULL Input");
    return uFalse;
  }
  return entity->mCleanBoundaryCharSet();
}

Boolean emimeEncode(EmimeEntity *entity, const char *key, uint32_t keyLen, const EmimeMsg *msgList,
                    uint32_t msgNum, char *ebuff, uint32_t *eLen, uint32_t eMaxLen) {
  // Zero lengths are refused along with null pointers, so the engine's keyless delimiter, a bare
  // "--", cannot be reached from here. A null msgList passes, because the engine has a form for a
  // body without parts.
  if (entity == nullptr || key == nullptr || ebuff == nullptr || eLen == nullptr || keyLen == 0 ||
      eMaxLen == 0) {
    ULOG(APP, MIN, "<emimeEncode> Invalid NULL Input");
    return uFalse;
  }
  if (entity->mEncode(key, keyLen, msgList, msgNum, ebuff, eLen, eMaxLen) != uTrue) {
    ULOG(APP, MIN, "<emimeEncode> entity->mEncode() Fail");
    return uFalse;
  }
  return uTrue;
}

Boolean emimeDecode(EmimeEntity *entity, const char *key, uint32_t keyLen, const char *emsg,
                    uint32_t eLen, EmimeMsg **msgList, uint32_t *msgNum) {
  if (entity == nullptr || key == nullptr || emsg == nullptr || msgList == nullptr ||
      msgNum == nullptr || keyLen == 0 || eLen == 0) {
    ULOG(APP, MIN, "<emimeDecode> Invalid NULL Input");
    return uFalse;
  }
  // On success *msgList is the entity's own array: the caller must not free it, and the next
  // decode on this entity overwrites it.
  if (entity->mDecode(key, keyLen, emsg, eLen, msgList, msgNum) != uTrue) {
    ULOG(APP, MIN, "<emimeDecode> entity->mDecode() Fail");
    return uFalse;
  }
  return uTrue;
}
