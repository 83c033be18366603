// The Cx message printers on arbitrary bodies: the input fills a body of the largest Cx size
// (the rest zero) and every Cx id is printed from it; counts past their arrays and texts
// without their NUL must stay inside the body and the 8,192-byte text, and the restoration
// item's text inside its 1,024 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtilMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint32_t kIds[] = {
      CSCF_rqCxUserRegStatus,  CSCF_rqCxRegNotify,    CSCF_rqCxDeRegNotify,
      CSCF_rqCxNetworkDereg,   CSCF_rqCxUserLocation, CSCF_rqCxUserProfileUpdate,
      CSCF_rqCxAuthentication, CSCF_rqCxOamDeReg,     CSCF_rqCxOamReReg,
      CSCF_rsCxUserRegStatus,  CSCF_rsCxRegNotify,    CSCF_rsCxDeRegNotify,
      CSCF_rsCxNetworkDereg,   CSCF_rsCxUserLocation, CSCF_rsCxUserProfileUpdate,
      CSCF_rsCxAuthentication, CSCF_rsCxOamDeReg,     CSCF_rsCxOamReReg};
  g_logLev = 0;  // the clamp lines are not what is tested
  for (uint32_t id : kIds) {
    // Each body exactly its size, so that a read past it is caught.
    const size_t len = cxMsgBodySize(id);
    std::vector<uint8_t> body(len, 0);
    memcpy(body.data(), data, size < len ? size : len);
    const char *t = STR_CxMsg(id, body.data());
    if (strlen(t) >= 8192) abort();
  }
  CscfRestorInfo r;
  memset(&r, 0, sizeof(r));
  memcpy(&r, data, size < sizeof(r) ? size : sizeof(r));
  if (strlen(STR_CscfRestorInfo(&r)) >= 1024) abort();
  return 0;
}
