// A message as a flat buffer of length-prefixed records and a new message built from such a
// buffer: the body first (empty name), then every header value in the message's order, then the
// headers of unregistered names. The buffer may come from anywhere, so every record is checked
// against the bytes left before anything of it is used.
#include <cstdint>
#include <cstring>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgParser.h"

namespace {

constexpr uint32_t kRecordHead = 8;          // hdrLen and valLen
constexpr uint32_t kMaxExtValueLen = 65535;  // an extension header's value counts in 16 bits

void sipMsgBuffCopyLogInvalid(const char *fn, const char *what, const char *kind) {
  ULOG(APP, MIN, "%s : Invalid input. %s is %s.", fn, what, kind);
}

}  // namespace

// Lays out one record as hdrLen, valLen, the name with its NUL, then the bare value. hdrLen counts
// the NUL, so "Via" with a 10-byte value takes 8 + 4 + 10 = 22 bytes. The two lengths are stored
// in the machine's own byte order, so a reader must share it.
SipRtn sipMsgUtilPackData(char *buff, unsigned int buffLen, unsigned int *usedLen,
                          const char *header, const char *value, unsigned int length) {
  if (buff == nullptr || usedLen == nullptr || (value == nullptr && length != 0)) {
    sipMsgBuffCopyLogInvalid("sipMsgUtilPackData",
                             buff == nullptr      ? "buff"
                             : usedLen == nullptr ? "usedLen"
                                                  : "value",
                             "zero");
    return sipRtn_InvalParam;
  }
  // A null name is packed like the body's empty one, with hdrLen 1.
  if (header == nullptr) header = "";
  uint64_t nameLen = strlen(header) + 1;
  uint64_t need = kRecordHead + nameLen + length;
  if (need > buffLen) {
    ULOG(APP, MIN, "sipMsgUtilPackData : need more buffer.. need(%u) buffLen(%u)",
         static_cast<unsigned>(need > UINT32_MAX ? UINT32_MAX : need), buffLen);
    return sipRtn_ResourceLimit;
  }
  uint32_t hdrLen = static_cast<uint32_t>(nameLen);
  uint32_t valLen = length;
  // Copied bytewise because a record may start at an odd offset: nothing pads the one before it.
  memcpy(buff, &hdrLen, 4);
  memcpy(buff + 4, &valLen, 4);
  memcpy(buff + kRecordHead, header, hdrLen);
  if (length != 0) memcpy(buff + kRecordHead + hdrLen, value, length);
  *usedLen = static_cast<uint32_t>(need);
  return sipRtn_OK;
}

// Splits off the record at the front of buff. The name and value handed out point into buff, so
// they live as long as it does, and the value has no NUL of its own: use its length. Output
// pointers may be null when not wanted.
SipRtn sipMsgUtilUnpackData(char *buff, unsigned int dataLen, unsigned int *usedLen,
                            char **ppHeader, char **ppValue, unsigned int *pLength) {
  if (dataLen == 0) {
    sipMsgBuffCopyLogInvalid("sipMsgUtilUnpackData", "dataLen", "null");
    return sipRtn_InvalParam;
  }
  if (buff == nullptr) {
    sipMsgBuffCopyLogInvalid("sipMsgUtilUnpackData", "buff", "zero");
    return sipRtn_InvalParam;
  }
  if (dataLen < kRecordHead) {
    ULOG(APP, MIN, "siMsgUtilUnpackData : need more dataLen(%u) < min(%u)", dataLen, kRecordHead);
    return sipRtn_InvalParam;
  }
  uint32_t hdrLen = 0;
  uint32_t valLen = 0;
  memcpy(&hdrLen, buff, 4);
  memcpy(&valLen, buff + 4, 4);
  // In 64 bits: two lengths near 2^32 must not wrap round to a record that seems to fit.
  uint64_t need = uint64_t{kRecordHead} + hdrLen + valLen;
  if (need > dataLen) {
    ULOG(APP, MIN, "sipMsgUtilUnpackData : need more dataLen(%u) < hdrLen(%u) valLen(%u)", dataLen,
         hdrLen, valLen);
    return sipRtn_InvalParam;
  }
  // The name is handed out as a text: it must end with its NUL inside the record.
  if (hdrLen == 0 || buff[kRecordHead + hdrLen - 1] != '\0') {
    ULOG(APP, MIN, "sipMsgUtilUnpackData : header name without NUL. hdrLen(%u)", hdrLen);
    return sipRtn_InvalParam;
  }
  // Outputs are written after the last check, so a refused record leaves them as they were.
  if (ppHeader != nullptr) *ppHeader = buff + kRecordHead;
  if (ppValue != nullptr) *ppValue = buff + kRecordHead + hdrLen;
  if (pLength != nullptr) *pLength = valLen;
  if (usedLen != nullptr) *usedLen = static_cast<uint32_t>(need);
  return sipRtn_OK;
}

// Appends one record after another at pos and stops at the first that does not fit. *usedLen is
// set on success alone; after a failure buff may already hold the leading records.
SipRtn SipMsgFactory::mCopy2Buff(SipMsgId id, char *buff, unsigned int buffLen,
                                 unsigned int *usedLen) {
  if (id == 0) {
    sipMsgBuffCopyLogInvalid("mCopy2Buff", "id", "null");
    return sipRtn_InvalParam;
  }
  if (buff == nullptr || usedLen == nullptr) {
    sipMsgBuffCopyLogInvalid("mCopy2Buff", buff == nullptr ? "buff" : "usedLen", "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mCopy : find message(%u) fail. err(%u)", static_cast<unsigned>(id),
         static_cast<unsigned>(sipRtn_BadArg));
    return sipRtn_BadArg;
  }
  uint32_t pos = 0;
  // pos moves on only after a successful pack, which never takes more than buffLen - pos, so that
  // subtraction cannot wrap.
  auto pack = [&](const char *name, const char *value, uint32_t length) {
    uint32_t used = 0;
    SipRtn rc = sipMsgUtilPackData(buff + pos, buffLen - pos, &used, name, value, length);
    if (rc == sipRtn_OK) pos += used;
    return rc;
  };
  // Packed even without a body, as a record of 8 + 1 + 0 = 9 bytes, because mRecover2Msg takes the
  // first record for the body whatever its name.
  SipRtn rc = pack("", msg->mBody.mValue, msg->mBody.mValue != nullptr ? msg->mBody.mLength : 0);
  for (uint32_t i = 0; i < msg->mUsedHeaderNum && rc == sipRtn_OK; i++) {
    SipMsgHeader *rec = msg->mHeaderOf(msg->mUsedHeader[i]);
    if (rec == nullptr) {
      ULOG(LIBPSM, DEB0, "<%s> : Find Header(%u) fail. Maybe deleted err(%s)", "mCopy2Buff",
           msg->mUsedHeader[i], errorData.string);
      continue;
    }
    // A header with several values gives one record per value, each repeating the name.
    for (SipMsgHdrValueCons *c = rec->mHead; c != nullptr && rc == sipRtn_OK; c = c->mNext)
      rc = pack(rec->mHeader, c->mValue.mValue, c->mValue.mLength);
  }
  for (FS_ExtHdrList_ *n = static_cast<FS_ExtHdrList_ *>(msg->mExtHdrList);
       n != nullptr && rc == sipRtn_OK; n = n->next) {
    // A header without a value is packed with length 0, and mRecover2Msg leaves the present bit
    // off for that length, so an empty value and a missing one come back alike.
    bool hasValue = (n->value.bit_mask & FS_ExtHdr_mHdrValue_present) != 0;
    rc = pack(n->value.mHdrName, hasValue ? n->value.mHdrValue.value : nullptr,
              hasValue ? n->value.mHdrValue.length : 0);
  }
  if (rc != sipRtn_OK) return rc;
  *usedLen = pos;
  ULOG(LIBPSM, DEB3, "mCopy2Buff : %s",
       uLogHexDump(reinterpret_cast<unsigned char *>(buff), pos, uFalse));
  return sipRtn_OK;
}

// Builds the message under a new id and hands the id out only when the whole buffer went in. Once
// mCreate has succeeded, a failure must leave through fail(), which deletes the half-filled
// message.
SipRtn SipMsgFactory::mRecover2Msg(SipMsgId *id, char *buff, unsigned int msgLen) {
  if (id == nullptr || buff == nullptr) {
    sipMsgBuffCopyLogInvalid("mRecover2Msg", id == nullptr ? "id" : "buff", "zero");
    return sipRtn_InvalParam;
  }
  SipMsgId newId = 0;
  SipMsg *msg = nullptr;
  SipRtn rc = mCreate(&newId, &msg);
  if (rc != sipRtn_OK) return rc;
  auto fail = [&](SipRtn r) {
    mDelete(newId);
    return r;
  };
  uint32_t used = 0;
  char *name = nullptr;
  char *value = nullptr;
  uint32_t valLen = 0;
  rc = sipMsgUtilUnpackData(buff, msgLen, &used, &name, &value, &valLen);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mRecover2Msg : body unpack data fail");
    return fail(rc);
  }
  // Handed through, not copied: the caller keeps buff while the body is used.
  msg->mBody.mValue = value;
  // For an empty body mValue still points into buff, so its length, not a null test, tells that
  // there is none.
  msg->mBody.mLength = valLen;
  uint32_t pos = used;
  // The records must fill msgLen exactly: a tail of, say, 5 bytes is too short for a record head
  // and fails the message.
  while (pos < msgLen) {
    rc = sipMsgUtilUnpackData(buff + pos, msgLen - pos, &used, &name, &value, &valLen);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "mRecover2Msg : unpack data fail");
      return fail(rc);
    }
    if (used > msgLen - pos) {
      ULOG(APP, MIN, "mRecovver2Msg : invalid used length(%u) > msgLen(%u)", used, msgLen - pos);
      return fail(sipRtn_InternalErr);
    }
    pos += used;
    SipMsgHeaderKey *key = nullptr;
    // The table decides the path: a name it knows goes in under its key, another becomes an
    // extension header.
    if (sipMsgUtilHeaderToKey(mHeaderTable, name, &key) == sipRtn_OK) {
      rc = msg->mInsertValueKey(name, key, reinterpret_cast<unsigned char *>(value), valLen, uTrue);
      // A second value of a single-value header is dropped as the store drops it; anything
      // else would leave a message that lacks what the buffer holds.
      if (rc == sipRtn_Exist) continue;
    } else {
      // Checked before the cast to uint16_t below, which would turn 65536 into 0.
      if (valLen > kMaxExtValueLen) {
        ULOG(APP, MIN, "mRecover2Msg : header(%s) value length(%u) > max(%u)", name, valLen,
             kMaxExtValueLen);
        return fail(sipRtn_InvalParam);
      }
      FS_ExtHdr ext = {};
      ext.mHdrName = name;
      if (valLen > 0) {
        ext.bit_mask = FS_ExtHdr_mHdrValue_present;
        ext.mHdrValue.length = static_cast<uint16_t>(valLen);
        ext.mHdrValue.value = value;
      }
      rc = msg->mInsertExtHdr(&ext);
    }
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "mRecover2Msg : header(%s) insert fail. err(%u)", name,
           static_cast<unsigned>(rc));
      return fail(rc);
    }
  }
  *id = newId;
  ULOG(LIBPSM, DEB3, "mRecover2Msg : messageID(%u) from %u bytes", static_cast<unsigned>(newId),
       msgLen);
  return sipRtn_OK;
}
