// SIP text as the load distributor hands it over, on arbitrary records: the input fills a whole
// message record (the rest zero) for an active cluster; lengths past what arrived or past the
// record, and texts without their NUL, must be refused or read within the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/DidUror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static DidUror *u = [] {
    auto *d = new DidUror();
    d->mClustNum = 1;
    d->mClustInfo[0].mVClustID = 3;
    d->mClustInfo[0].mHaStatus = haStatus_ACTIVE;
    return d;
  }();
  g_logLev = 0;  // the drop lines are not what is tested
  auto msg = std::make_unique<SldMsg>();
  memset(msg.get(), 0, sizeof(SldMsg));
  memcpy(msg.get(), data, size < sizeof(SldMsg) ? size : sizeof(SldMsg));
  msg->mHeader.mMsgType = sldMsgTypeInSIPMsg;
  msg->mHeader.mDest.mVC = 3;
  bcmSldcMsgHandler(nullptr, msg.get(), nullptr);  // no stack: the push is refused there
  BcmSldExtInfo ext;
  u->mGetSldExtInfo(&ext);
  if (strnlen(ext.mVDN, sizeof(ext.mVDN)) >= sizeof(ext.mVDN)) abort();
  return 0;
}
