// Final responses to REGISTER and the registration charging record.
#include <cstring>

#include "app/QALM/QalmReg.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"

Boolean qalmRegPCSCFIsSameNetwork(const char *vnID) {
  static const char fn[] = "qalmRegPCSCFIsSameNetwork";
  const char *def = bcmUtilGetDefNetID();
  // A miss in the configuration reads as "": that is no network, not a match for an empty id.
  if (def == nullptr || def[0] == '\0') {
    ULOG(APP, MIN, "<%s> : bcmUtilGetDefNetID() is NULL", fn);
    return uFalse;
  }
  if (vnID != nullptr && strcmp(def, vnID) == 0) {
    ULOG(APP, INFO, "<%s> : VNID(%s) is same network", fn, vnID);
    return uTrue;
  }
  ULOG(APP, INFO, "<%s> : VNID(%s) is not same network(%s)", fn, vnID == nullptr ? "" : vnID, def);
  return uFalse;
}
