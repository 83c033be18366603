// The OAM agent process's side of the service libraries' messages, for tests and the OAM
// centre stand-in: requests built item by item for a library's module, and responses read
// back into the same records the application uses. Written on the body-item cursor, apart
// from the library's own codec, so each side checks the other.
#pragma once

#include <cstdint>

#include "platform/Oal/OalApi.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaMsgMgr.h"

namespace simoam {

// The agent-process module that talks to a library module (AlTrc 257 -> AmTrc 514 ...).
OaModId peerModule(OaModId libModule);

// Writes the items of a request behind the 24-byte mAmReq record of a message and completes
// the header on finish(). Raw items let a test send what no sound agent would.
class ReqWriter {
 public:
  ReqWriter(OaMsgFmt *msg, OaModId libModule, uint32_t reqId, uint32_t reserved);
  bool num(uint32_t value);
  bool byte(uint8_t value);
  bool raw(const void *data, uint32_t len);  // one item of len bytes
  bool text(const char *s);                  // its characters and a NUL
  // Header and record: type request, modules, mRptFmt.mLen, mBodySize. The pointer slot is
  // left null, as on the wire. False when an item did not fit.
  bool finish();

 private:
  OaMsgFmt *mMsg;
  OaMsgMgr mCur;
  bool mOk;
};

// Whole requests from records (the first mNum entries of each list).
bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalConfReqInfo &req);
bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalMsrmtReqInfo &req);
bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalRscmtReqInfo &req);
bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalTestReqInfo &req);
bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalTraceReqInfo &req);

// A response as it arrived: its header, its mAmRes fields and the encoded result.
struct AmRes {
  OaMsgHeader mHeader;
  uint32_t mId;
  uint32_t mReserved;
  Boolean mIsLast;
  uint32_t mLen;
  const unsigned char *mData;  // inside the message
};

// False unless the message is a response whose body is exactly its record and mLen bytes.
bool readRes(const OaMsgFmt *msg, AmRes *out);

// Read an encoded result strictly: every item of its exact kind and length, strings ended by
// their NUL, nothing left over. Pointer members point into data, which must outlive them.
bool readResult(const unsigned char *data, uint32_t len, OalConfResInfo *out);
bool readResult(const unsigned char *data, uint32_t len, OalMsrmtResInfo *out);
bool readResult(const unsigned char *data, uint32_t len, OalRscmtResInfo *out);
bool readResult(const unsigned char *data, uint32_t len, OalTestResInfo *out);
bool readResult(const unsigned char *data, uint32_t len, OalTraceResInfo *out);
bool readResult(const unsigned char *data, uint32_t len, OalEventResInfo *out);

}  // namespace simoam
