// Table-driven grammars: the interpreter is not here yet, so every operation on such a codec
// fails with the engine's plain failure number.
#include "sip/Ap/ApGlb.h"

uint16_t apMapIsLCmp(const ApGlb *, uint16_t) { return 0; }

Boolean apDecByMap(ApGlb *glb, uint16_t, const char *, uint16_t, char *, void **, uint16_t) {
  glb->mErrNo = 1;
  return uFalse;
}

Boolean apEncByMap(ApGlb *glb, uint16_t, void *, char **, uint16_t *encStrUsedLen, uint16_t) {
  glb->mErrNo = 1;
  *encStrUsedLen = 0;
  return uFalse;
}

Boolean apDumpByMap(ApGlb *glb, uint16_t, void *, char *, uint16_t, Boolean) {
  glb->mErrNo = 1;
  return uFalse;
}
