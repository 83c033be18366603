// The service libraries' request decoders on arbitrary bytes: the first byte picks the record,
// the rest is the encoded request, held in a buffer of exactly its length. A decode that
// succeeds leaves every text of the record ended within its field. The same bytes, whole, are
// also walked as a received pack by the library log's record writer, and as a statistics
// segment kept from an earlier run or another process (look-up and dump stay inside it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Util/ULog.h"
#include "platform/Oal/AlMsg.h"
#include "platform/Oal/AlMsrMain.h"
#include "platform/Oal/AlUtil.h"

namespace {

template <size_t N>
void ended(const char (&text)[N]) {
  if (memchr(text, '\0', N) == nullptr) abort();
}

template <class T>
std::unique_ptr<T> cleared() {
  std::unique_ptr<T> p(new T);
  memset(p.get(), 0, sizeof(T));
  return p;
}

void decode(uint8_t which, std::vector<unsigned char> &in) {
  unsigned char *p = in.data();
  uint32_t n = static_cast<uint32_t>(in.size());
  switch (which % 5) {
    case 0: {
      auto r = cleared<OalConfReqInfo>();
      if (alMsgDecode(p, n, r.get()) != oaRtnSuccess) return;
      if (r->mParaList.mNum > OAL_MAX_PARA_NUM) abort();
      for (uint32_t i = 0; i < r->mParaList.mNum; i++) {
        ended(r->mParaList.mPara[i].mName);
        ended(r->mParaList.mPara[i].mVal);
      }
      return;
    }
    case 1: {
      auto r = cleared<OalMsrmtReqInfo>();
      if (alMsgDecode(p, n, r.get()) != oaRtnSuccess) return;
      if (r->mKeyList.mNum > OAL_MAX_KEY_NUM) abort();
      ended(r->mStime);
      return;
    }
    case 2: {
      auto r = cleared<OalRscmtReqInfo>();
      if (alMsgDecode(p, n, r.get()) != oaRtnSuccess) return;
      if (r->mKeyList.mNum > OAL_MAX_KEY_NUM) abort();
      ended(r->mStime);
      return;
    }
    case 3: {
      auto r = cleared<OalTraceReqInfo>();
      if (alMsgDecode(p, n, r.get()) != oaRtnSuccess) return;
      if (r->mTraceChoice == OalTraceReqChoice_Reg) {
        const OalTraceItem &it = r->u.mRqReg.mItem;
        ended(it.mCgDn);
        ended(it.mCdDn);
        ended(it.mSrcIP);
        ended(it.mDestIP);
        ended(it.mPrId);
        ended(it.mPuId);
        ended(it.mCgSvc);
        ended(it.mCdSvc);
      }
      return;
    }
    default: {
      auto r = cleared<OalTestReqInfo>();
      if (alMsgDecode(p, n, r.get()) != oaRtnSuccess) return;
      if (r->mTestChoice == OalTestChoice_Entity) ended(r->u.mEntity.mIpAddr);
      if (r->mTestChoice == OalTestChoice_Call) ended(r->u.mCall.mCallingDialNum);
      if (r->mTestChoice == OalTestChoice_CallPath) ended(r->u.mCallPath.mInLocalId);
      return;
    }
  }
}

OaRtn noNotify(OalLib, AlNtfy, AlNtfyParm *, void *) { return oaRtnSuccess; }

// The bytes as a segment of exactly their length; the library never looks at its world.
void walkSegment(const uint8_t *data, size_t size) {
  static OaMsgFmt *msg = new OaMsgFmt();
  static AlMsr *msr = [] {
    OaRtn rtn = oaRtnFail;
    static char world;
    return new AlMsr(reinterpret_cast<BkWorld *>(&world), noNotify, nullptr, msg, &rtn);
  }();
  std::vector<char> shm(data, data + size);
  msr->mShmPtr = shm.data();
  msr->mShmSize = static_cast<uint32_t>(shm.size());
  if (size >= sizeof(AlMsrShmInfo)) {
    char *rows = nullptr;
    if (msr->mGetShmStatTable(7, "CALLS", 1, &rows) == oaRtnSuccess &&
        (rows < shm.data() || rows + 4 > shm.data() + shm.size()))
      abort();
    msr->mPrintShmTable();
  }
  msr->mShmPtr = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_logLev = 0;
  if (size < 1) return 0;
  std::vector<unsigned char> in(data + 1, data + size);
  decode(data[0], in);
  // A log with no file open: the record is built, its write refused.
  static OaLog *log = new OaLog();
  std::vector<unsigned char> pack(data, data + size);
  oalRecvMsgLogWrite(pack.data(), static_cast<uint32_t>(pack.size()), log);
  walkSegment(data, size);
  return 0;
}
