// The message store: one process-wide factory that owns every SIP message by id, the header
// registry that maps header names to their index inside a message, and the message record
// with its header index, extension-header list and body.
//
// A slot of the message table keeps its arena, header table and order list for the life of the
// process; a new message in the slot only empties them, so a message costs no heap allocation
// once its slot exists.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenArray.h"
#include "base/Gen/GenTrie.h"
#include "base/Gen/GenUId.h"
#include "sip/Ap/ApGlb.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"

// ---------------------------------------------------------------------------------------------
// Header registry

// The value stored in the name trie under every registered name, full or compact. All names of
// one header share mIndex and the options; each copy carries the id of its own trie value.
struct SipMsgHeaderKey {
  uint32_t mIndex;       // slot of the header in a message's header table
  Boolean mIsMValue;     // values form comma lists
  Boolean mIsMHeader;    // recorded only
  Boolean mIsMandatory;  // recorded only
  Boolean mIsOnlyOne;    // a second value is refused
  uint32_t mTrieID;
};
static_assert(sizeof(SipMsgHeaderKey) == 24, "a header key is one trie value of 24 bytes");

// A row of g_PDU2Header, indexed by SipMsgPDU.
struct SipMsgPDU2HeaderName {
  SipMsgPDU mPDU;
  const char *mFull;
  const char *mCompact;  // null when the header has none
};

// A row of g_3261Header and g_ExtHeader: a name and its option letters (H, V, M, O).
struct SipMsgHeaderRow {
  const char *mName;
  const char *mFlags;
};

constexpr uint32_t kSipMsgBuiltInRows = 45;
extern const SipMsgPDU2HeaderName g_PDU2Header[sipMsgPDU_Max + 1];
extern const SipMsgHeaderRow g_3261Header[kSipMsgBuiltInRows];
extern const SipMsgHeaderRow g_ExtHeader[kSipMsgBuiltInRows];

constexpr uint32_t kSipMsgHeaderKeyLen = 64;  // longest registrable name
constexpr uint32_t kSipMsgHeaderTrieNum = 128;
constexpr uint32_t kSipMsgFoldTriePlanes = 512;
constexpr uint32_t kSipMsgFoldTrieNum = 256;

// Resolves a registered name (whole, byte for byte) to its key inside the trie; the key must not
// be written and lives as long as the process.
SipRtn sipMsgUtilHeaderToKey(GenTrie *table, const char *header, SipMsgHeaderKey **pKey);
// Sets mIndex and the options of a typed header into a key the caller has cleared.
SipRtn sipMsgUtilCheckHeader(SipMsgPDU pdu, SipMsgHeaderKey *pKey);
// A header value as the debug dumps may show it: in the value of a header the masker's rules
// name a challenge (WWW-Authenticate, Proxy-Authenticate) the secrets the log's masker finds
// (the AKA keys ik and ck, the nonce) are replaced by "***", as the log writer masks them in any
// other value, which is given as it is.
std::string sipMsgUtilLogSafe(const char *header, const char *value, size_t length);
// A typed header's value, or one parameter of it (name given), in its log form, read as that
// header's value is: a credential's secrets are masked by what they are though no header name
// stands before them in the line.
std::string sipMsgUtilShown(SipMsgPDU pdu, const char *value, size_t length);
std::string sipMsgUtilShownParam(SipMsgPDU pdu, const char *name, const char *value, size_t length);
// Tells the log's masker what a parse record's listing shows of values that hold no secret (a
// Call-ID, a display name, an extension header's value; an MValue's items as the header's values
// when header is given), so that the line that prints the listing shows them whole.
void sipMsgUtilTraceShown(const char *trace, const char *header);
// A Content-Length value: 1*DIGIT between optional blanks, read without wrapping; false for
// anything else and for a count above the longest text a message may have.
bool sipMsgUtilContentLength(const char *value, size_t length, uint32_t *count);
// The elements of a comma split, from the node value on, into the array; *pCnt their number.
// With a capacity, a chain longer than the array is refused whole and nothing is written.
SipRtn sipMsgUtilFSMValue2SipMValue(void *value, SipMsgMValue *pMValue, unsigned int *pCnt);
SipRtn sipMsgUtilFSMValue2SipMValue(void *value, SipMsgMValue *pMValue, unsigned int *pCnt,
                                    unsigned int capacity);

// ---------------------------------------------------------------------------------------------
// Message record

// One value of a header; the values of a header form one list from mHead to mTail.
struct SipMsgHdrValueCons {
  SipMsgHdrValueCons *mPrev;
  SipMsgHdrValueCons *mNext;
  SipMsgHdrValue mValue;
};
static_assert(sizeof(SipMsgHdrValueCons) == 32, "value cell");

// One header present in a message, kept in the header table under its index.
struct SipMsgHeader {
  char *mHeader;  // the name given when the record was made
  uint32_t mCount;
  SipMsgHdrValueCons *mHead;
  SipMsgHdrValueCons *mTail;
  uint32_t mTrieID;  // of the name's key
};
// One value of a header as the debug lines show it: sipMsgUtilLogSafe's form, and a password
// that a comma cut between it and the values before it masked in it too.
std::string sipMsgUtilLogSafeIn(const SipMsgHeader *rec, const SipMsgHdrValueCons *cell);

GEN_ARRAY_DECLARE(SipMsgHeaderArray, uint32_t);

constexpr uint32_t kSipMsgSListLen = 32768;
constexpr uint32_t kSipMsgSListPlaces = 128;  // scratch arenas of the factory
// A message arena holds the parse record of its text and the comma splits of its values, whose
// list links all take a place: a busy message needs far more than the scratch arenas.
constexpr uint32_t kSipMsgMsgSListPlaces = 512;
constexpr uint32_t kSipMsgMaxTextLen = 65535;   // the codec counts a text in 16 bits
constexpr uint32_t kSipMsgUsedHeaderNum = 30;   // order list at slot creation
constexpr uint32_t kSipMsgUsedHeaderGrow = 10;  // and its growth
constexpr uint32_t kSipMsgFirstHeaderNum = 23;  // header table before the registry is filled
constexpr uint32_t kSipMsgEncBuffLen = 18432;
constexpr uint32_t kSipMsgHeaderBitsHere = 256;  // header indices whose in-use bits a record holds

enum : uint32_t {
  sipMsgCache_MsgType = 0x1,
  sipMsgCache_Method = 0x2,  // mMethod, mRspCls and mRspCode
  sipMsgCache_StartLine = 0x4,
  sipMsgCache_From = 0x8,
  sipMsgCache_To = 0x10,
};

struct SipMsg {
  SipMsgId mId;
  char *mSList;       // the message's own arena
  void *mSipMessage;  // parse record of the text it was decoded from, or null
  // The header table: the record of header index i (1 and up) at mHeaders[i - 1], in use where
  // bit i - 1 of the in-use bits is set. The bits of the first kSipMsgHeaderBitsHere indices
  // are kept here, beside the fields every use of a message reads, so that finding a record and
  // emptying the table for a new message touch no other memory of a slot that is mostly cold.
  SipMsgHeader *mHeaders;
  uint64_t *mHeaderBits;  // the in-use bits of a larger table, null while they fit here
  uint32_t mHeaderCap;    // indices with a place
  uint64_t mHeaderBitsHere[kSipMsgHeaderBitsHere / 64];
  void *mExtHdrList;  // FS_ExtHdrList_ nodes of unregistered names, or null
  SipMsgBody mBody;
  uint32_t *mUsedHeader;  // header indices in the order their records were made
  uint32_t mMaxUsedHeaderNum;
  uint32_t mUsedHeaderNum;
  uint32_t mGetTypeCache;  // sipMsgCache_* bits
  SipRspCls mRspCls;
  uint32_t mRspCode;
  SipMethod mMethod;
  SipMsgType mMsgType;
  timeval mStartTime;
  // What decoding found wrong in a text that still split: the name of a single-value header
  // given twice with different values (null: none), and a Content-Length that is no number or
  // counts more octets than the text holds.
  const char *mBadHdr;
  Boolean mBadLength;
  // A refusal whose cause a retransmission would meet again (sipMsgSetRefusal).
  Boolean mRefusal;
  // A refusal of a count that bounds the load (sipMsgSetCountRefusal).
  Boolean mCountRefusal;
  // A request taken for a retransmission of one refused and let go, or the answer made to it
  // (sipMsgSetRepeat); on the request, its first copy's answer: the status and whether a count
  // refused it.
  Boolean mRepeat;
  Boolean mCountRepeat;
  uint16_t mRepeatStatus;
  // The typed values kept by mGetTypeCache, last: they are large and read far less.
  SipStartLineValue mStartLine;
  SipToValue mTo;
  SipFromValue mFrom;

  SipRtn mNew(uint32_t slistLen, uint32_t headerNum);
  SipRtn mInit(SipMsgId id);
  void mDebug();

  // Storage primitives: one value of a registered header, one header of an unregistered name.
  SipRtn mInsertValue(const char *header, const unsigned char *value, uint32_t length,
                      Boolean toLast);
  SipRtn mInsertExtHdr(const void *ext);
  // mInsertValue with the name already resolved to its key.
  SipRtn mInsertValueKey(const char *header, const SipMsgHeaderKey *key, const unsigned char *value,
                         uint32_t length, Boolean toLast);

  // Decoding of a received text and encoding back to text.
  SipRtn mDecode(ApGlb *ap, char *msg, unsigned int msgLen, GenTrie *table);
  // The body ends where Content-Length says (RFC 3261 18.3); a bad one sets mBadLength.
  void mFrameBody();
  SipRtn mUpdateHeaderUId(GenTrie *table, ApGlb *ap);
  void *mDecodeMValue(ApGlb *ap, char *msg, unsigned int msgLen, const char *header);
  SipRtn mEncode(ApGlb *ap, char *encBuff, unsigned int encBuffLen, unsigned int *encMsgLen);

  static void mHeaderArrayGrowNotifyFn(void *gen, int oldMaxEleNum);

  // The header record of an index, or null.
  SipMsgHeader *mHeaderOf(uint32_t index) {
    uint32_t i = index - 1u;
    return (i < mHeaderCap && (mInUseBits()[i >> 6] >> (i & 63) & 1u) != 0) ? &mHeaders[i]
                                                                            : nullptr;
  }
  uint64_t *mInUseBits() { return mHeaderBits != nullptr ? mHeaderBits : mHeaderBitsHere; }
  // A new record for an index not in use, the table grown up to it first; null on a failure,
  // with the reason in errorData.
  SipMsgHeader *mTakeHeader(uint32_t index);
  // Room for indices up to index; false when the memory is not there.
  bool mGrowHeaders(uint32_t index);
};

GEN_UID_DECLARE(SipMsgUId, SipMsg);

// ---------------------------------------------------------------------------------------------
// Factory

class SipMsgFactory {
 public:
  SipMsgUId *mMsgUId;
  ApGlb *mApGlb;
  GenTrie *mHeaderTable;
  // Every registered name in lower case and the compact letter of each header that has one,
  // each to the trie id of its key in mHeaderTable: names are matched without case.
  GenTrie *mFoldTable;
  // Bit n-1 of the word of a folded first byte: a name of n bytes starting with it is filed in
  // mFoldTable. Most names that are not registered are refused on it without a look-up.
  uint64_t mFoldLens[256];
  // Names resolved byte for byte before, each with its key, by a hash of the name: a few names
  // make most look-ups, and a walk of the trie reads several records each time. Registered keys
  // are never removed and never move, so a remembered key stays right. Two names a place: names
  // read in turn on every message may share one (Contact and P-Charging-Vector do); a new name
  // takes the one of the two used less lately.
  struct NameHit {
    uint32_t mHash;
    uint32_t mLen;  // 0: empty
    SipMsgHeaderKey *mKey;
    char mName[kSipMsgHeaderKeyLen];
  };
  static constexpr uint32_t kNameHits = 256;
  NameHit mNameHits[kNameHits][2];
  uint8_t mNameOlder[kNameHits];  // of each place, the name used less lately
  uint32_t mRegHeaderNum;         // next free header index
  uint32_t mSListLen;
  char *mSList;  // scratch arena of typed parsing
  uint32_t mSListLen4Dec;
  char *mSList4Dec;  // scratch arena of the stand-alone comma split
  char mEncBuff[kSipMsgEncBuffLen];
  // The typed value of the text parsed last for each of a few PDUs: every layer a received
  // request passes reads its start line, top Via, Contact and credentials again, and a value
  // depends on its text alone. mMask marks the bytes the conversion writes (it leaves the others of
  // the caller's record as they were, and so does a value given from here). Not used while the
  // factory's debug lines are on: a parse writes some.
  static constexpr uint32_t kParsedTextMax = 512;
  static constexpr uint32_t kParsedValueMax = 1024;
  static constexpr uint32_t kParsedSlots = 6;
  struct Parsed {
    uint32_t mTextLen;  // 0: nothing kept
    char mText[kParsedTextMax];
    unsigned char mValue[kParsedValueMax];
    unsigned char mMask[kParsedValueMax];
    bool mHolds(const SipMsgHdrValue &raw) const;  // the value of this text
  };
  Parsed mParsed[kParsedSlots];
  // The scratch arena's emptyings, counted: a parse record left in it is whole while the count
  // stands. mLastRec is the record a typed read decoded last and the text it came from: the
  // transport reads the top Via of a request and changes it next (received=), and the change
  // starts from the same record.
  uint32_t mScratchRound;
  struct ScratchRec {
    uint32_t mRound;
    SipMsgPDU mPdu;
    const char *mAt;  // the text read, where it was
    uint32_t mTextLen;
    void *mRec;  // null: none
    char mText[kParsedTextMax];
  };
  ScratchRec mLastRec;
  void mCleanScratch();
  // The record mLastRec holds for this text of this PDU, or null.
  void *mScratchRecOf(SipMsgPDU pdu, const SipMsgHdrValue &raw) const;
  // The place of a PDU's text in mParsed, or null when its values are not kept.
  Parsed *mParsedPlace(SipMsgPDU pdu, const SipMsgHdrValue &raw);
  SipMsg *mCachedMsg;  // the message found, created or copied last
  uint32_t mGCTmrId;
  uint32_t mTTL4GC;
  Boolean mDoGC;
  uint32_t mCheckTmr;
  uint32_t mSearchCnt;
  uint32_t mRestCnt;
  Boolean mIsValid;  // construction completed

  static SipMsgFactory *sFactory;
  static SipMsgFactory *sGetInstance();

  SipMsgFactory();
  SipMsgFactory(const SipMsgFactory &) = delete;
  SipMsgFactory &operator=(const SipMsgFactory &) = delete;

  SipRtn mInitMem();
  // Files a name just registered under trie id trieId into mFoldTable.
  SipRtn mFoldName(const char *name, uint32_t trieId);
  SipRtn mAdjustMem();
  SipRtn mGrow(uint32_t growNum);
  SipRtn mCreate(SipMsgId *id, SipMsg **ppMsg);
  SipRtn mFindMsg(SipMsgId id, SipMsg **ppMsg);
  SipRtn mDelete(SipMsgId id);
  SipRtn mCopy(SipMsgId id, SipMsgId *copyID);
  SipRtn mGetHoldNum(uint32_t *hold, uint32_t *max);

  // Collection of messages older than a time to live, a share of the ids per timer expiry.
  // Switching on again replaces the running timer.
  SipRtn mSetGarbageCollect(BkWorld *pWorld, Boolean on, uint32_t ttl, uint32_t checkTmr);
  SipRtn mDoGarbageCollect();
  // A message as flat length-prefixed records and back; a rebuilt message's body points into
  // the buffer it was rebuilt from.
  SipRtn mCopy2Buff(SipMsgId id, char *buff, unsigned int buffLen, unsigned int *usedLen);
  SipRtn mRecover2Msg(SipMsgId *id, char *buff, unsigned int msgLen);

  // Decoding and encoding.
  SipRtn mDecode(char *msg, unsigned int msgLen, SipMsgId *id, unsigned int *usedLen);
  SipRtn mDecodeMValue(char *msg, unsigned int msgLen, void **pValue);
  SipRtn mEncode(SipMsgId id, char *encBuff, unsigned int encBuffLen, unsigned int *encMsgLen);

  static void mMsgUIdUserPtrNewFn(void *entry, void *userPtr);
  static void mMsgUIdGrowNotifyFn(void *gen, int oldMaxEleNum);

  // Header registry.
  SipRtn mInitTable();
  SipRtn mReg3261Header();
  SipRtn mRegExtHeader();
  SipRtn mRegHeader(const char *header, Boolean isNew, const SipMsgHeaderOpt *pOpt);
  SipRtn mGetHeaderKey(const char *pHeader, SipMsgHeaderKey *pKey);
  GenTrie *mGetHeaderTable();

  // Raw header access; hdrIdx 0 finds the index by name, any other value is the index.
  SipRtn mGetHdrValue(SipMsgId id, const char *header, SipMsgHdrValue *pValue, uint32_t idx,
                      uint32_t hdrIdx);
  SipRtn mGetHdrValueCount(SipMsgId id, const char *header, uint32_t *count, uint32_t hdrIdx);
  SipRtn mAddHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value, Boolean toLast);
  SipRtn mChgHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value, uint32_t idx,
                      uint32_t hdrIdx);
  SipRtn mDelHdrValue(SipMsgId id, const char *header, uint32_t idx, uint32_t hdrIdx);
  SipRtn mGetBody(SipMsgId id, SipMsgHdrValue *body);
  SipRtn mGetDecodeFault(SipMsgId id, const char **badHdr, Boolean *badLength);
  SipRtn mSetRefusal(SipMsgId id);
  Boolean mIsRefusal(SipMsgId id);
  SipRtn mSetCountRefusal(SipMsgId id);
  Boolean mIsCountRefusal(SipMsgId id);
  SipRtn mSetRepeat(SipMsgId id, uint16_t firstStatus, Boolean byCount);
  Boolean mIsRepeat(SipMsgId id);
  uint16_t mRepeatStatus(SipMsgId id);
  Boolean mIsCountRepeat(SipMsgId id);
  SipRtn mSetBody(SipMsgId id, SipMsgHdrValue body);

  // Typed header access; the header index of a typed header is its PDU number. Every operation
  // that parses or converts empties the scratch arena first.
  SipRtn mGetValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen, unsigned int idx);
  SipRtn mAddValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen, Boolean toLast);
  SipRtn mChgValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen, unsigned int idx);
  SipRtn mDelValue(SipMsgId id, SipMsgPDU pdu, unsigned int idx);
  SipRtn mGetValueCount(SipMsgId id, SipMsgPDU pdu, unsigned int *count);
  SipRtn mDecodePDU(SipMsgHdrValue str, SipMsgPDU pdu, void *value, unsigned int valLen);
  // The text of a Call-ID, Expires or Content-Length record.
  SipRtn mMakeHdrValue(SipMsgPDU pdu, void *value, unsigned int valLen, SipMsgHdrValue *hdr);

  // Message type and request line; the answers are kept in the message.
  SipRtn mGetMsgType(SipMsgId id, SipMsgType *pType);  // parses, keeps nothing
  SipRtn mGetMsgTypeCached(SipMsgId id, SipMsgType *pType);
  SipRtn mGetType(SipMsgId id, SipMethod *pMethod, SipRspCls *pRspCls, unsigned short *pRspCode);
  SipRtn mGetReqLine(SipMsgId msgId, SipMethod *pMethod, char *pReqUri, unsigned int uriBuffSize,
                     unsigned int *pUsedLen);
  SipRtn mSetReqLine(SipMsgId msgId, SipMethod method, const char *uriStr);

  // URI text forms.
  SipRtn mEncodeSipUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                       unsigned int *encMsgLen);
  SipRtn mEncodeSipUri2ReqUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                              unsigned int *encMsgLen);
  SipRtn mEncodeSipUri2Canonical(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                 unsigned int *encMsgLen, Boolean isPort);
  SipRtn mDecode2SipUri(const char *uri, unsigned int uriLen, SipUri *decodeUri);

  // Parameters without a typed field of the idx-th value of a header. A value read points into
  // the scratch arena and dies with the next operation that uses it; a write appends.
  SipRtn mGetExtParm(SipMsgId id, SipMsgPDU pdu, const char *pname, char **pvalue,
                     unsigned int *pvalLen, unsigned int idx);
  SipRtn mSetExtParm(SipMsgId id, SipMsgPDU pdu, const char *pname, const char *pvalue,
                     unsigned int pvalLen, unsigned int idx, Boolean quoted);

 private:
  SipRtn mRegBuiltIn(const SipMsgHeaderRow *rows, const char *fn);
  SipRtn mHeaderIndex(const char *header, uint32_t hdrIdx, uint32_t *index);
  SipRtn mParseValue(const char *fn, SipMsgPDU pdu, SipMsgHdrValue *raw, void *value,
                     unsigned int valLen);
  SipRtn mMakeValueText(const char *fn, SipMsgPDU pdu, void *value, unsigned int valLen, void **rec,
                        SipMsgHdrValue *text);
  SipRtn mEncodeUriForm(bool reqUri, SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                        unsigned int *encMsgLen);
};

// The collector's timer callback: uFalse stops the timer.
Boolean sipMsgGarbageHandle(BkTTm *bkTTm);
// One record of a message buffer: hdrLen (u32, the name with its NUL), valLen (u32), the name,
// the value bytes; numbers in host order.
SipRtn sipMsgUtilPackData(char *buff, unsigned int buffLen, unsigned int *usedLen,
                          const char *header, const char *value, unsigned int length);
// Reads the record at buff within dataLen bytes; the name and value point into buff. A record
// past dataLen, or whose name does not end with a NUL inside hdrLen, is refused.
SipRtn sipMsgUtilUnpackData(char *buff, unsigned int dataLen, unsigned int *usedLen,
                            char **ppHeader, char **ppValue, unsigned int *pLength);

// The factory when it exists and its construction completed; null otherwise. Every sipMsg
// function goes through it, so a factory that could not be built answers sipRtn_NotInit.
SipMsgFactory *sipMsgFactoryReady();
