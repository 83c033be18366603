// The message factory and the message record: construction, slots and their memory, message
// ids, creation, lookup, deletion, growth and copy, and the two storage primitives every header
// value and extension header goes through.
#include "sip/SipCom/SipMsg.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsgParser.h"

// Holds SIP messages as numbered slots of a table that one process-wide factory owns. Each slot is
// a SipMsg with its own arena. The arena stores header names, value cells, texts, extension
// headers and the body, and mInit empties it as a whole when the slot starts a new message.
// Callers work with ids: a factory method turns the id into a SipMsg through mFindMsg, turns the
// header name into a 1-based index, and then walks that header's linked values. A one-entry cache,
// mCachedMsg, is shared by creation, lookup and deletion and has to stay in step with the table.
// The factory is usable only once its constructor has run through to mIsValid.
SipMsgFactory *SipMsgFactory::sFactory = nullptr;

namespace {

void logInvalid(const char *fn, const char *what, const char *kind) {
  ULOG(APP, MIN, "%s : Invalid input. %s is %s.", fn, what, kind);
}

// A chunk of the arena, or null with the reason in errorData.
void *arenaTake(char *sList, uint32_t size) { return genSlistNextPtr(sList, size); }

// A NUL-terminated copy of length bytes in the arena.
char *arenaCopy(char *sList, const void *src, uint32_t length) {
  // The copy needs length + 1 bytes, which would wrap to 0 at UINT32_MAX and ask for an empty
  // chunk before a huge memcpy. That one length is therefore refused, with the reason left in
  // errorData like any other arena failure.
  if (length == UINT32_MAX) {
    genErrorSet("Invalid size(%u) for arena copy", length);
    return nullptr;
  }
  // One byte more than the text is taken for the terminator, so a 5-byte value uses 6 bytes. The
  // stored length elsewhere stays 5.
  char *p = static_cast<char *>(arenaTake(sList, length + 1));
  if (p == nullptr) return nullptr;
  // An empty value may come with a null src, and memcpy must not be given a null pointer even for
  // 0 bytes.
  if (length != 0) memcpy(p, src, length);
  p[length] = '\0';
  return p;
}


// The header whose value each of the parser's PDUs decodes, where that is one kind's (a
// challenge or credentials, read alike whichever header carried them): a decode failure line
// shows the text as a header of that kind in the masker's rules, its secrets masked by what
// they are.
const char *const *parserPduHeaders() {
  // Static because the parser globals keep the returned pointer after this call ends. Entries not
  // set below stay null, which means no single header kind belongs to that PDU.
  static const char *headers[SipMsgParser_PDUNum] = {};
  headers[FS_DigestChallenge_PDU] = uLogHeaderOf(ULogMask::kChallenge);
  headers[FS_DigestCredential_PDU] = uLogHeaderOf(ULogMask::kCredentials);
  return headers;
}

}  // namespace

// Builds the factory on first use and hands it out only if construction ran to the end.
// sGetInstance alone may return a factory whose tables are incomplete, so callers that need a
// working one ask here.
SipMsgFactory *sipMsgFactoryReady() {
  SipMsgFactory *f = SipMsgFactory::sGetInstance();
  return (f != nullptr && f->mIsValid) ? f : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Factory construction

SipMsgFactory *SipMsgFactory::sGetInstance() {
  if (sFactory != nullptr) return sFactory;
  // The constructor makes itself the instance first, so a stopped construction is kept.
  SipMsgFactory *f = new (std::nothrow) SipMsgFactory();
  (void)f;
  // Null only when the allocation itself failed, in which case the next call tries again. A
  // factory whose construction stopped early is returned as it is and not rebuilt, so mIsValid has
  // to be checked separately.
  return sFactory;
}

SipMsgFactory::SipMsgFactory()
    : mMsgUId(nullptr),
      mApGlb(nullptr),
      mHeaderTable(nullptr),
      mFoldTable(nullptr),
      mFoldLens(),
      mNameHits(),
      mNameOlder(),
      mRegHeaderNum(0),
      mSListLen(0),
      mSList(nullptr),
      mSListLen4Dec(0),
      mSList4Dec(nullptr),
      mEncBuff{},
      mParsed(),
      mScratchRound(0),
      mLastRec(),
      mCachedMsg(nullptr),
      mGCTmrId(0),
      mTTL4GC(0),
      mDoGC(uFalse),
      mCheckTmr(0),
      mSearchCnt(0),
      mRestCnt(0),
      mIsValid(uFalse) {
  sFactory = this;
  // The order matters: mInitMem makes the tables and slots, the next steps work on them, and
  // mAdjustMem runs last because it needs the final mRegHeaderNum. Each early return leaves
  // mIsValid at uFalse.
  if (mInitMem() != sipRtn_OK) return;
  if (mInitTable() != sipRtn_OK || mReg3261Header() != sipRtn_OK || mRegExtHeader() != sipRtn_OK)
    return;
  if (mAdjustMem() != sipRtn_OK) return;
  mIsValid = uTrue;
}

SipRtn SipMsgFactory::mInitMem() {
  // Set before the SipMsgUId is made, because mMsgUIdUserPtrNewFn reads mSListLen through the
  // factory pointer to size a slot's arena.
  mSListLen = mSListLen4Dec = kSipMsgSListLen;
  mMsgUId =
      new (std::nothrow) SipMsgUId(1, 10, "", 10, mMsgUIdUserPtrNewFn, this, mMsgUIdGrowNotifyFn);
  // The object can exist and still have failed inside its constructor, so both cases are tested.
  // Deleting a null pointer does nothing, and resetting the member lets the later null checks in
  // mCreate, mDelete and others report the failure.
  if (mMsgUId == nullptr || !mMsgUId->mIsValid) {
    ULOG(APP, MIN, "mInitMem : new SipMsgUId() fail.err(%s)", errorData.string);
    delete mMsgUId;
    mMsgUId = nullptr;
    return sipRtn_NotAlloc;
  }
  mHeaderTable = new (std::nothrow) GenTrie(kSipMsgHeaderKeyLen, sizeof(SipMsgHeaderKey),
                                            kSipMsgHeaderTrieNum, kSipMsgHeaderTrieNum);
  if (mHeaderTable == nullptr || !mHeaderTable->mIsValid) {
    ULOG(APP, MIN, "mInitMem : new GenTrie(%u,%u) fail. err(%s)", kSipMsgHeaderKeyLen,
         static_cast<unsigned>(sizeof(SipMsgHeaderKey)), errorData.string);
    delete mHeaderTable;
    mHeaderTable = nullptr;
    return sipRtn_NotAlloc;
  }
  mFoldTable = new (std::nothrow)
      GenTrie(kSipMsgHeaderKeyLen, sizeof(uint32_t), kSipMsgFoldTriePlanes, kSipMsgFoldTrieNum);
  if (mFoldTable == nullptr || !mFoldTable->mIsValid) {
    ULOG(APP, MIN, "mInitMem : new GenTrie(%u,%u) fail. err(%s)", kSipMsgHeaderKeyLen,
         static_cast<unsigned>(sizeof(uint32_t)), errorData.string);
    delete mFoldTable;
    mFoldTable = nullptr;
    return sipRtn_NotAlloc;
  }
  mApGlb = apGlbInit(SipMsgParser);
  if (mApGlb == nullptr) {
    ULOG(APP, MIN, "mInitMem : apGlbInit(SipMsgParser) fail");
    return sipRtn_NotAlloc;
  }
  mApGlb->mPduHeader = parserPduHeaders();
  // Both arenas are allocated with mSListLen, which holds for the decoding arena too only because
  // the two lengths were set to the same value above.
  char **arenas[2] = {&mSList, &mSList4Dec};
  for (char **arena : arenas) {
    *arena = new (std::nothrow) char[mSListLen];
    if (*arena == nullptr) {
      // The nothrow form of new reports failure by a null pointer and need not set errno, so
      // ENOMEM is named directly.
      ULOG(APP, MIN, "mInitMem : malloc(%u) fail. err(%u:%s)", mSListLen, ENOMEM, strerror(ENOMEM));
      return sipRtn_NotAlloc;
    }
    genSlistInit(*arena, mSListLen, kSipMsgSListPlaces);
  }
  ULOG(APP, INFO, "mInitMem : mMsgUId(%p) mHeaderTable(%p) mApGlb(%p) mSList(%p) mSList4Dec(%p) OK",
       static_cast<void *>(mMsgUId), static_cast<void *>(mHeaderTable), static_cast<void *>(mApGlb),
       static_cast<void *>(mSList), static_cast<void *>(mSList4Dec));
  return sipRtn_OK;
}

// Gives a table entry its memory when the table makes it. The second argument is the SipMsgUId
// itself, and its mUserPtr leads back to the factory that was passed as this in mInitMem. The
// callback cannot return an error, so a failure is only logged here; mInit tests the slot's
// pointers before the message is handed out.
void SipMsgFactory::mMsgUIdUserPtrNewFn(void *entry, void *userPtr) {
  SipMsgUIdEntry *e = static_cast<SipMsgUIdEntry *>(entry);
  SipMsgFactory *f = static_cast<SipMsgFactory *>(static_cast<SipMsgUId *>(userPtr)->mUserPtr);
  if (e->mBase.mNew(f->mSListLen, f->mRegHeaderNum) != sipRtn_OK)
    ULOG(APP, MIN, "mMsgUIdUserPtrNewFn : SipMsg->mNew(%u) fail", f->mSListLen);
}

void SipMsgFactory::mMsgUIdGrowNotifyFn(void *gen, int oldMaxEleNum) {
  ULOG(APP, MAJ, "MsgUId  element grow   (%u) => (%u)", static_cast<unsigned>(oldMaxEleNum),
       static_cast<SipMsgUId *>(gen)->mMaxBucketNum);
}

// Brings the slots made during mInitMem up to the number of registered headers. At that time
// mRegHeaderNum was still 0, so mNew gave them kSipMsgFirstHeaderNum records. Entries made later
// get the right size straight from mNew.
SipRtn SipMsgFactory::mAdjustMem() {
  for (uint32_t slot = 0; slot < mMsgUId->mMaxBucketNum; slot++) {
    SipMsgUIdEntry *e = nullptr;
    // This walk uses the 0-based slot number, whereas message ids are the slot plus 1: slot 0
    // holds message 1.
    mMsgUId->mFindEntry(slot, &e);
    SipMsg &msg = e->mBase;
    if (msg.mHeaders == nullptr) {
      ULOG(APP, MIN, "<%s> : SipMsg(%u) mHeaderUId is null", "mAdjustMem", slot);
      return sipRtn_NotInit;
    }
    if (mRegHeaderNum <= msg.mHeaderCap) continue;  // already room for it
    if (!msg.mGrowHeaders(mRegHeaderNum)) {
      ULOG(APP, MIN, "<%s> : HeaderUId->PreISet(%u) fail. err(%s)", "mAdjustMem", mRegHeaderNum,
           errorData.string);
      return sipRtn_InternalErr;
    }
  }
  ULOG(LIBPS, INFO, "<%s> : AdjustMem. MaxHeaderIndex(%u)", "mAdjustMem", mRegHeaderNum);
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Message record

SipRtn SipMsg::mNew(uint32_t slistLen, uint32_t headerNum) {
  // Allocates what a slot keeps from one message to the next: the arena, the header records and
  // the list of used header indexes. mInit later only empties these, so creating a message in an
  // existing slot needs no new heap blocks.
  mSList = new (std::nothrow) char[slistLen];
  if (mSList == nullptr) {
    ULOG(APP, MIN, "SipMsg::mNew() malloc(%u) fail. err(%u:%s)", slistLen, ENOMEM,
         strerror(ENOMEM));
    return sipRtn_NotAlloc;
  }
  if (!genSlistInit(mSList, slistLen, kSipMsgMsgSListPlaces)) {
    ULOG(APP, MIN, "SipMsg::mNew() : slist init(%p, %u) fail. err(%s)", static_cast<void *>(mSList),
         slistLen, errorData.string);
    // Freed and set to null so that mInit sees the slot as having no arena and refuses it.
    delete[] mSList;
    mSList = nullptr;
    return sipRtn_InternalErr;
  }
  // headerNum is 0 while the factory is still being constructed, before any header is registered;
  // a starting size is used then and mAdjustMem raises it.
  uint32_t n = headerNum != 0 ? headerNum : kSipMsgFirstHeaderNum;
  // mGrowHeaders takes mHeaderCap as the number of records to carry over, so it must be 0 here for
  // the first sizing to copy nothing. The in-use bits start in the array inside the object.
  mHeaderCap = 0;
  mHeaderBits = nullptr;
  memset(mHeaderBitsHere, 0, sizeof(mHeaderBitsHere));
  if (!mGrowHeaders(n)) {
    genErrorSet("new name2(GenUId,Entry) * [%d] Fail", static_cast<int>(n));
    ULOG(APP, MIN, "SipMsg::mNew() new SipMsgHeaderUId(%u) fail. err(%s)", n, errorData.string);
    return sipRtn_NotAlloc;
  }
  mMaxUsedHeaderNum = kSipMsgUsedHeaderNum;
  mUsedHeaderNum = 0;
  mUsedHeader = new (std::nothrow) uint32_t[kSipMsgUsedHeaderNum];
  if (mUsedHeader == nullptr) {
    ULOG(APP, CRIT, "<%s>: malloc fail. err(%u:%s)", "mNew", ENOMEM, strerror(ENOMEM));
    return sipRtn_NotAlloc;
  }
  return sipRtn_OK;
}

// Turns a slot into a blank message with the given id. It must run before any other use of the
// slot, because the slot still holds the previous message's pointers and marks until then.
SipRtn SipMsg::mInit(SipMsgId id) {
  const char *missing = mSList == nullptr        ? "mSList"
                        : mHeaders == nullptr    ? "mHeaderUId"
                        : mUsedHeader == nullptr ? "mUsedHeader"
                                                 : nullptr;
  if (missing != nullptr) {
    logInvalid("mInit", missing, "zero");
    return sipRtn_InvalParam;
  }
  mId = id;
  // Drops everything the previous message stored in one step. All pointers into the arena are
  // stale from here on, which is why the body, the extension list and the header bits are reset
  // below.
  genSlistClean(mSList);
  mSipMessage = nullptr;
  // Clearing the in-use bits is enough to forget all headers; the records keep old contents until
  // mInsertValueKey fills them again. The size rounds up to whole 64-bit words: a capacity of 130
  // gives (130 + 63) / 64 = 3 words, or 24 bytes.
  if (mHeaderBits != nullptr)
    memset(mHeaderBits, 0, (mHeaderCap + 63) / 64 * sizeof(uint64_t));
  else
    memset(mHeaderBitsHere, 0, sizeof(mHeaderBitsHere));
  mUsedHeaderNum = 0;
  mExtHdrList = nullptr;
  mBody.mValue = nullptr;
  mBody.mLength = 0;
  mGetTypeCache = 0;
  // The decode fault, refusal and repeat marks belong to one message, so they are cleared here or
  // they would carry over to the next message that gets this slot.
  mBadHdr = nullptr;
  mBadLength = uFalse;
  mRefusal = uFalse;
  mCountRefusal = uFalse;
  mRepeat = uFalse;
  mCountRepeat = uFalse;
  mRepeatStatus = 0;
  // A failure here makes mCreate release the slot again, so no message exists without a start
  // time.
  if (bkClockGetTimeOfDay(&mStartTime) != 0) return sipRtn_InternalErr;
  return sipRtn_OK;
}

// Makes room for header indexes 1 to index, growing to exactly that number. Both new blocks are
// obtained before anything is changed, so a failure leaves the records and bits as they were. A
// request within the present capacity succeeds without doing anything.
bool SipMsg::mGrowHeaders(uint32_t index) {
  if (index <= mHeaderCap) return true;
  if (index > static_cast<uint32_t>(INT32_MAX)) {
    genErrorSet("Out of Range uid(%d), max(%d) min(%d)", static_cast<int32_t>(index),
                static_cast<int32_t>(mHeaderCap), 1);
    return false;
  }
  SipMsgHeader *recs = new (std::nothrow) SipMsgHeader[index]();
  // Up to kSipMsgHeaderBitsHere headers, the in-use bits stay in the array inside the object and
  // need neither a new block nor a copy. Only above that are they moved to the heap.
  const bool bitsAway = index > kSipMsgHeaderBitsHere;
  uint64_t *bits = bitsAway ? new (std::nothrow) uint64_t[(index + 63) / 64]() : nullptr;
  if (recs == nullptr || (bitsAway && bits == nullptr)) {
    // One of the two allocations may have succeeded, so both are released; delete[] accepts the
    // null one.
    delete[] recs;
    delete[] bits;
    genErrorSet("malloc Fail");
    return false;
  }
  if (mHeaderCap != 0) {
    // A plain byte copy works because the value cells live in the arena and do not move: the
    // copied head and tail pointers still lead to the same list.
    memcpy(static_cast<void *>(recs), mHeaders, sizeof(SipMsgHeader) * mHeaderCap);
    // Must read mInUseBits() before mHeaderBits is replaced below. A capacity of 100 copies (100 +
    // 63) / 64 = 2 words; the rest of the new block is already zero.
    if (bits != nullptr) memcpy(bits, mInUseBits(), (mHeaderCap + 63) / 64 * sizeof(uint64_t));
  }
  // Growth moves the records, so a SipMsgHeader pointer obtained earlier must not be used after
  // this. Indexes stay good and can be looked up again.
  delete[] mHeaders;
  mHeaders = recs;
  if (bits != nullptr) {
    delete[] mHeaderBits;
    mHeaderBits = bits;
  }
  uint32_t old = mHeaderCap;
  mHeaderCap = index;
  // The first sizing from mNew starts at 0 and is not reported as growth.
  if (old != 0) ULOG(APP, MAJ, "MsgHeaderUId  element grow   (%u) => (%u)", old, mHeaderCap);
  return true;
}

// Claims the record of a 1-based header index for this message and marks it used. It returns null
// for index 0, for an index beyond the 31-bit range, when growth fails, or when the record is
// already taken. The caller must fill in the record, since it may still hold data from an earlier
// message.
SipMsgHeader *SipMsg::mTakeHeader(uint32_t index) {
  if (index == 0 || index > static_cast<uint32_t>(INT32_MAX)) {
    genErrorSet("Out of Range uid(%d)", static_cast<int32_t>(index) - 1);
    return nullptr;
  }
  // Has to come before the reference to the bit word is taken, because growing can move the bits
  // to a new block.
  if (!mGrowHeaders(index)) return nullptr;
  // The 0-based number splits into a word and a bit: index 1 is word 0, bit 0, while index 65
  // gives 64, so word 1, bit 0.
  uint64_t &word = mInUseBits()[(index - 1) >> 6];
  const uint64_t bit = uint64_t{1} << ((index - 1) & 63);
  if ((word & bit) != 0) {
    genErrorSet("Already Used uid(%d)", static_cast<int32_t>(index));
    return nullptr;
  }
  word |= bit;
  return &mHeaders[index - 1];
}

void SipMsg::mHeaderArrayGrowNotifyFn(void *gen, int oldMaxEleNum) {
  ULOG(APP, MAJ, "MsgHeaderArray  element grow   (%u) => (%u)", static_cast<unsigned>(oldMaxEleNum),
       static_cast<SipMsgHeaderArray *>(gen)->mMaxEleNum);
}

// Resolves the header name to its key and leaves the storing to mInsertValueKey. Callers that
// already hold the key, such as mCopy, go there directly and skip the lookup.
SipRtn SipMsg::mInsertValue(const char *header, const unsigned char *value, uint32_t length,
                            Boolean toLast) {
  if (mHeaders == nullptr) {
    logInvalid("mInsertValue", "mHeaderUId", "zero");
    return sipRtn_InvalParam;
  }
  // Reads sFactory directly instead of calling sGetInstance, so a missing factory is reported as
  // an error and is not constructed from here.
  SipMsgFactory *f = SipMsgFactory::sFactory;
  GenTrie *table = f != nullptr ? f->mGetHeaderTable() : nullptr;
  if (table == nullptr) {
    ULOG(APP, MIN, "mInsertValue] pHeaderTable is NULL");
    return sipRtn_InternalErr;
  }
  SipMsgHeaderKey *key = nullptr;
  SipRtn rc = sipMsgUtilHeaderToKey(table, header, &key);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mInsertValue] sipMsgUtilHeaderToKey() Fail()");
    return rc;
  }
  return mInsertValueKey(header, key, value, length, toLast);
}

// Adds one value at the end or the front of a header's list, creating the header's record on its
// first value. Name and text are copied into the message's arena, so the caller keeps ownership of
// its buffers. An empty value is accepted, but a null pointer with a length is not. The name's
// spelling is kept from the first insertion only; later values do not change it.
SipRtn SipMsg::mInsertValueKey(const char *header, const SipMsgHeaderKey *key,
                               const unsigned char *value, uint32_t length, Boolean toLast) {
  if (length != 0 && value == nullptr) {
    ULOG(APP, MIN, "mInsertValue : assign memory(%d) fail. err(%s)", static_cast<int>(length),
         "null value");
    return sipRtn_NotAlloc;
  }

  SipMsgHeader *rec = mHeaderOf(key->mIndex);
  if (rec == nullptr) {
    // The record, its name and its place in the order list come together or not at all.
    uint32_t nameLen = static_cast<uint32_t>(strlen(header));
    // The name is copied before the record is claimed, so running out of arena leaves no record
    // marked used without a name.
    char *name = arenaCopy(mSList, header, nameLen);
    if (name == nullptr) {
      ULOG(APP, MIN, "mInsertValue : assign memory(%u) fail. err(%s)", nameLen + 1,
           errorData.string);
      return sipRtn_NotAlloc;
    }
    // Room in the order list is also made beforehand. Once mTakeHeader succeeds, nothing up to the
    // entry in mUsedHeader can fail.
    if (mUsedHeaderNum == mMaxUsedHeaderNum) {
      uint32_t cap = mMaxUsedHeaderNum + kSipMsgUsedHeaderGrow;
      uint32_t *grown = new (std::nothrow) uint32_t[cap];
      if (grown == nullptr) {
        ULOG(APP, CRIT, "<%s>: malloc fail. err(%u:%s)", "mInsertValue", ENOMEM, strerror(ENOMEM));
        return sipRtn_NotAlloc;
      }
      memcpy(grown, mUsedHeader, sizeof(uint32_t) * mUsedHeaderNum);
      delete[] mUsedHeader;
      mUsedHeader = grown;
      mMaxUsedHeaderNum = cap;
      ULOG(APP, MIN, "<%s>: MsgID(%u) mUsedHeader Grow(%u)", "mInsertValue",
           static_cast<unsigned>(mId), cap);
    }
    if ((rec = mTakeHeader(key->mIndex)) == nullptr) {
      ULOG(APP, MIN, "mInsertValue : assign header(%u) fail. err(%s)", key->mIndex,
           errorData.string);
      return sipRtn_NotInit;
    }
    rec->mHeader = name;
    rec->mCount = 0;
    rec->mHead = rec->mTail = nullptr;
    rec->mTrieID = key->mTrieID;
    // Records the order in which headers first appeared, which the index-based record array cannot
    // show. mCopy walks this list to keep that order.
    mUsedHeader[mUsedHeaderNum++] = key->mIndex;
  }

  // The test is on the count, not on the record's existence, so a single-value header whose value
  // was removed by mDelHdrValue can be given a new one.
  if (key->mIsOnlyOne && rec->mCount >= 1) {
    ULOG(APP, MIN, "mInsertValue] Already Exist Header(%s)", header);
    return sipRtn_Exist;
  }
  // Cell and text are both obtained before the list is touched, so a failure leaves the chain and
  // the count unchanged. Arena space already taken stays used until mInit empties the arena.
  SipMsgHdrValueCons *cell =
      static_cast<SipMsgHdrValueCons *>(arenaTake(mSList, sizeof(SipMsgHdrValueCons)));
  if (cell == nullptr) {
    ULOG(APP, MIN, "mInsertValue : assig memory(%u) fail. err(%s)",
         static_cast<unsigned>(sizeof(SipMsgHdrValueCons)), errorData.string);
    return sipRtn_NotAlloc;
  }
  char *copy = arenaCopy(mSList, value, length);
  if (copy == nullptr) {
    ULOG(APP, MIN, "mInsertValue : assign memory(%d) fail. err(%s)", static_cast<int>(length + 1),
         errorData.string);
    return sipRtn_NotAlloc;
  }
  cell->mValue.mValue = copy;
  cell->mValue.mLength = length;
  // With values A, B in the list, adding C gives A, B, C when toLast is set and C, A, B otherwise.
  // In an empty list both ends are null, and the cell becomes head and tail at once.
  if (toLast) {
    cell->mNext = nullptr;
    cell->mPrev = rec->mTail;
    if (rec->mTail != nullptr)
      rec->mTail->mNext = cell;
    else
      rec->mHead = cell;
    rec->mTail = cell;
  } else {
    cell->mPrev = nullptr;
    cell->mNext = rec->mHead;
    if (rec->mHead != nullptr)
      rec->mHead->mPrev = cell;
    else
      rec->mTail = cell;
    rec->mHead = cell;
  }
  // The count must match the length of the chain, because callers compare an index with mCount
  // before cellAt follows the links.
  rec->mCount++;
  ULOG(LIBPSM, DEB3, "mInsertValue: %s valLen(%u) count(%u)\n.%s", header, length, rec->mCount,
       sipMsgUtilLogSafeIn(rec, cell).c_str());
  return sipRtn_OK;
}

// Appends a deep copy of an extension header to the message. ext must point to an FS_ExtHdr; it is
// read only and stays with the caller. The node is linked in as the last step, so a failure midway
// leaves the list unchanged.
SipRtn SipMsg::mInsertExtHdr(const void *ext) {
  const FS_ExtHdr *src = static_cast<const FS_ExtHdr *>(ext);
  if (src == nullptr || src->mHdrName == nullptr) {
    ULOG(APP, MIN, "mInsertExtHdr: assign memory(%u) fail. err(%s)", 0u, "null header");
    return sipRtn_NotAlloc;
  }
  FS_ExtHdrList_ *node = static_cast<FS_ExtHdrList_ *>(arenaTake(mSList, sizeof(FS_ExtHdrList_)));
  uint32_t nameLen = static_cast<uint32_t>(strlen(src->mHdrName));
  // The name is attempted only if the node was obtained, so one null test covers both. The log
  // line then works out from node which of the two failed.
  char *name = node != nullptr ? arenaCopy(mSList, src->mHdrName, nameLen) : nullptr;
  if (name == nullptr) {
    ULOG(APP, MIN, "mInsertExtHdr: assign memory(%u) fail. err(%s)",
         node == nullptr ? static_cast<unsigned>(sizeof(FS_ExtHdrList_)) : nameLen + 1,
         errorData.string);
    return sipRtn_NotAlloc;
  }
  node->next = nullptr;
  node->value.bit_mask = src->bit_mask;
  node->value.mHdrName = name;
  node->value.mHdrValue.length = 0;
  node->value.mHdrValue.value = nullptr;
  // The mask bit, not the length, tells a header without a value from one with an empty value. A
  // set bit with length 0 and a non-null pointer is stored as an empty string; a set bit with a
  // null pointer is refused.
  if (src->bit_mask & FS_ExtHdr_mHdrValue_present) {
    uint16_t len = src->mHdrValue.length;
    if (src->mHdrValue.value == nullptr) {
      ULOG(APP, MIN, "mInsertExtHdr : assign memory(%u) fail.", len + 1u);
      return sipRtn_NotAlloc;
    }
    char *val = arenaCopy(mSList, src->mHdrValue.value, len);
    if (val == nullptr) {
      ULOG(APP, MIN, "mInsertExtHdr : assign memory(%u) fail. err(%s)", len + 1u, errorData.string);
      return sipRtn_NotAlloc;
    }
    node->value.mHdrValue.value = val;
    node->value.mHdrValue.length = len;
    ULOG(LIBPSM, DEB3, "mInsertExtHdr : %s valLen(%u)\n%s", name, len,
         sipMsgUtilLogSafe(name, val, len).c_str());
  } else {
    ULOG(LIBPSM, DEB3, "mInsertExtHdr : %s no value", name);
  }
  // tail points at the link to fill, first the list head itself and then each node's next, so an
  // empty list needs no special case. Appending keeps the headers in order of arrival, at the cost
  // of a walk over the whole list.
  FS_ExtHdrList_ **tail = reinterpret_cast<FS_ExtHdrList_ **>(&mExtHdrList);
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return sipRtn_OK;
}

// Writes the whole message to the debug log, with header and extension values passed through the
// log-safe helpers. Headers come out in index order, not in the order they were added.
void SipMsg::mDebug() {
  ULOG(LIBPSM, DEB3, "[MSG DEBUG] ID(%u)", static_cast<unsigned>(mId));
  // The arena's state is reported through errorData.string, which the next line prints, so no call
  // that sets an error may come between the two.
  genSlistDebug(mSList, "SipMsg");
  ULOG(LIBPSM, DEB3, "[MSG DEBUG] Slist : %s", errorData.string);
  for (uint32_t index = 1; index <= mHeaderCap; index++) {
    SipMsgHeader *rec = mHeaderOf(index);
    if (rec == nullptr) continue;
    ULOG(LIBPSM, DEB3, "[MSG DEBUG] Header(%s) Count(%u) key(%u)", rec->mHeader, rec->mCount,
         index);
    for (SipMsgHdrValueCons *c = rec->mHead; c != nullptr; c = c->mNext)
      ULOG(LIBPSM, DEB3, "[MSG DEBUG] %s : %s", rec->mHeader, sipMsgUtilLogSafeIn(rec, c).c_str());
  }
  for (FS_ExtHdrList_ *n = static_cast<FS_ExtHdrList_ *>(mExtHdrList); n != nullptr; n = n->next) {
    if (n->value.bit_mask & FS_ExtHdr_mHdrValue_present)
      ULOG(LIBPSM, DEB3, "[MSG_DEBUG] %s : %s", n->value.mHdrName,
           sipMsgUtilLogSafe(n->value.mHdrName, n->value.mHdrValue.value, n->value.mHdrValue.length)
               .c_str());
    else
      ULOG(LIBPSM, DEB3, "[MSG_DEBUG] %s :", n->value.mHdrName);
  }
  // The body is printed by length because mSetBody stores it without a terminator. A message
  // without a body prints an empty string.
  ULOG(LIBPSM, DEB3, "[MSG_DEBUG] Body : %u\n%.*s", mBody.mLength, static_cast<int>(mBody.mLength),
       mBody.mValue != nullptr ? mBody.mValue : "");
}

// ---------------------------------------------------------------------------------------------
// Messages by id

SipRtn SipMsgFactory::mCreate(SipMsgId *id, SipMsg **ppMsg) {
  // Takes a free slot, blanks it through mInit and returns its id, plus the message pointer if
  // ppMsg is given. On failure neither output is written.
  if (mMsgUId == nullptr || id == nullptr) {
    logInvalid("mCreate", mMsgUId == nullptr ? "mMsgUId" : "id", "zero");
    return sipRtn_InvalParam;
  }
  int32_t uid = 0;
  SipMsg *msg = nullptr;
  if (!mMsgUId->mPreSet(&uid, &msg, nullptr, nullptr)) {
    ULOG(APP, MIN, "mCreate : assign SipMsg object fail. err(%s)", errorData.string);
    return sipRtn_ResourceLimit;
  }
  SipRtn rc = msg->mInit(static_cast<SipMsgId>(uid));
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mCreate : pMsg->mInit() Fail");
    // The slot was already taken by mPreSet, so it is given back here; otherwise a failed creation
    // would hold it for good.
    mMsgUId->mReset(uid);
    return rc;
  }
  // The next mFindMsg for this id is then answered from the cache without going to the table.
  mCachedMsg = msg;
  *id = static_cast<SipMsgId>(uid);
  if (ppMsg != nullptr) *ppMsg = msg;
  ULOG(LIBPSM, DEB3, "mCreate : ID(%u)", static_cast<unsigned>(uid));
  return sipRtn_OK;
}

// Maps an id to its message, trying the most recently found or created one first. ppMsg must not
// be null, and it is left unwritten when the id is not found. Most public methods start here, so
// the cache also changes on plain reads.
SipRtn SipMsgFactory::mFindMsg(SipMsgId id, SipMsg **ppMsg) {
  // The cached pointer counts only while its slot is in use, so mDelete must clear it whenever it
  // releases that message.
  if (mCachedMsg != nullptr && mCachedMsg->mId == id) {
    *ppMsg = mCachedMsg;
    return sipRtn_OK;
  }
  // Ids are slots plus 1 and fit in 31 bits; a wider id names no message.
  if (mMsgUId == nullptr || id > static_cast<SipMsgId>(INT32_MAX)) {
    genErrorSet("Out of Range uid(%llu)", static_cast<unsigned long long>(id));
    return sipRtn_BadArg;
  }
  SipMsg *msg = nullptr;
  if (!mMsgUId->mFind(static_cast<int32_t>(id), &msg, nullptr)) return sipRtn_BadArg;
  mCachedMsg = msg;
  *ppMsg = msg;
  return sipRtn_OK;
}

// Releases a message. Deleting an id that is not in use, or one out of range, is only logged and
// still returns sipRtn_OK, so a second delete does no harm. The arena is not emptied here; that
// happens in mInit when the slot is used again.
SipRtn SipMsgFactory::mDelete(SipMsgId id) {
  if (mMsgUId == nullptr) {
    logInvalid("mDelete", "mMsgUId", "zero");
    return sipRtn_InvalParam;
  }
  // Done before the release, or mFindMsg would keep answering this id from the cache although its
  // slot is free.
  if (mCachedMsg != nullptr && mCachedMsg->mId == id) mCachedMsg = nullptr;
  // The range test comes first because an id above INT32_MAX would change value in the cast and
  // could match a different slot.
  if (id <= static_cast<SipMsgId>(INT32_MAX) && mMsgUId->mIsUsed(static_cast<int32_t>(id)) &&
      mMsgUId->mReset(static_cast<int32_t>(id))) {
    ULOG(LIBPSM, DEB3, "mDelete : release msgID(%u) OK", static_cast<unsigned>(id));
  } else {
    ULOG(LIBPSM, DEB0, "mDelete : already msgID(%u) is released", static_cast<unsigned>(id));
  }
  return sipRtn_OK;
}

// Sets the step for automatic growth and, unless it is 0, enlarges the table at once by that many
// slots.
SipRtn SipMsgFactory::mGrow(uint32_t growNum) {
  if (mMsgUId == nullptr) {
    ULOG(APP, MIN, "mGrow : mMsgUId is null. first mInitMem()");
    return sipRtn_NotInit;
  }
  mMsgUId->mChangeGrowNum(growNum);
  if (growNum == 0) return sipRtn_OK;  // only stops automatic growth
  // Computed in 64 bits so that a large growNum cannot wrap. With a highest index of 10 and
  // growNum 5 the target is 15; a target above INT32_MAX is refused below.
  int64_t want = static_cast<int64_t>(mMsgUId->mMaxBucketIndex) + growNum;
  SipMsg *msg = nullptr;
  if (want > INT32_MAX ||
      !mMsgUId->mPreISet(static_cast<int32_t>(want), &msg, nullptr, nullptr, uFalse)) {
    ULOG(APP, MIN, "mGrow : mMsgUId grow to (%u) fail. err(%s)",
         static_cast<unsigned>(want > UINT32_MAX ? UINT32_MAX : want), errorData.string);
    return sipRtn_NotAlloc;
  }
  // The slot at the new top was taken only to make the table reach that far, so it is released
  // straight away.
  mMsgUId->mReset(static_cast<int32_t>(want));
  return sipRtn_OK;
}

// Makes a new message with the same headers, extension headers and body, all copied into its own
// arena, so either message can be deleted without affecting the other. The refusal, repeat and
// decode-fault marks are not carried over; the copy has the blank state set by mInit. *copyID is
// written only on full success.
SipRtn SipMsgFactory::mCopy(SipMsgId id, SipMsgId *copyID) {
  if (id == 0) {
    logInvalid("mCopy", "id", "null");
    return sipRtn_InvalParam;
  }
  if (copyID == nullptr) {
    logInvalid("mCopy", "copyID", "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *src = nullptr;
  if (mFindMsg(id, &src) != sipRtn_OK) {
    ULOG(APP, MIN, "mCopy : find message(%u) fail. err(%u)", static_cast<unsigned>(id),
         static_cast<unsigned>(sipRtn_BadArg));
    return sipRtn_BadArg;
  }
  SipMsgId newId = 0;
  SipMsg *dst = nullptr;
  SipRtn rc = mCreate(&newId, &dst);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mCopy: assign message fail. err(%u)", static_cast<unsigned>(rc));
    return rc;
  }
  // Follows the order of first insertion, so the copy lists its headers in the same order. The
  // test on rc ends the loops at the first failed insertion.
  for (uint32_t i = 0; i < src->mUsedHeaderNum && rc == sipRtn_OK; i++) {
    SipMsgHeader *rec = src->mHeaderOf(src->mUsedHeader[i]);
    if (rec == nullptr) {
      ULOG(LIBPSM, DEB0, "<%s> : Find Header(%u) fail. Maybe delete. err(%s)", "mCopy",
           src->mUsedHeader[i], errorData.string);
      continue;
    }
    // The record names the key it was made with: the copy takes it as it is rather than
    // resolving the name again for every value.
    void *val = nullptr;
    uint32_t valLen = 0;
    // The stored size is compared before the trie value is read as a SipMsgHeaderKey. If the
    // lookup or the size fails, key is null and each value goes through mInsertValue, which
    // resolves the name again.
    SipMsgHeaderKey *key =
        mHeaderTable->mFind(rec->mTrieID, &val, &valLen) && valLen == sizeof(SipMsgHeaderKey)
            ? static_cast<SipMsgHeaderKey *>(val)
            : nullptr;
    // Values are appended from head to tail, which keeps their order. A header whose values were
    // all deleted has nothing to insert, so the copy gets no record for it.
    for (SipMsgHdrValueCons *c = rec->mHead; c != nullptr && rc == sipRtn_OK; c = c->mNext) {
      const unsigned char *text = reinterpret_cast<unsigned char *>(c->mValue.mValue);
      rc = key != nullptr ? dst->mInsertValueKey(rec->mHeader, key, text, c->mValue.mLength, uTrue)
                          : dst->mInsertValue(rec->mHeader, text, c->mValue.mLength, uTrue);
      if (rc != sipRtn_OK)
        ULOG(APP, MIN, "mCopy : insert header(%s) value fail. err(%u)", rec->mHeader,
             static_cast<unsigned>(rc));
    }
  }
  for (FS_ExtHdrList_ *n = static_cast<FS_ExtHdrList_ *>(src->mExtHdrList);
       n != nullptr && rc == sipRtn_OK; n = n->next)
    rc = dst->mInsertExtHdr(&n->value);
  // An empty body is skipped, since mInit already left the copy with a null pointer and length 0.
  // The body copied here gets a terminator, which the one from mSetBody does not have.
  if (rc == sipRtn_OK && src->mBody.mLength > 0) {
    char *body = arenaCopy(dst->mSList, src->mBody.mValue, src->mBody.mLength);
    if (body == nullptr) {
      ULOG(APP, MIN, "<%s> : memory alloc(%u) fai. err(%s)", "mCopy", src->mBody.mLength + 1,
           errorData.string);
      rc = sipRtn_NotAlloc;
    } else {
      dst->mBody.mValue = body;
      dst->mBody.mLength = src->mBody.mLength;
    }
  }
  if (rc != sipRtn_OK) {
    // Drops the half-filled copy. This also clears the cache entry that mCreate set for it.
    mDelete(newId);
    return rc;
  }
  *copyID = newId;
  ULOG(LIBPSM, DEB3, "mCopy : copy messageID(%u)", static_cast<unsigned>(newId));
  return sipRtn_OK;
}

// Reports how many slots are in use and, if max is given, how many the table has. hold is
// required; max may be null.
SipRtn SipMsgFactory::mGetHoldNum(uint32_t *hold, uint32_t *max) {
  if (hold == nullptr) {
    logInvalid("mGetHoldNum", "hold", "zero");
    return sipRtn_InvalParam;
  }
  if (mMsgUId == nullptr) {
    ULOG(APP, MIN, "mGetHoldNum : mMsgUId is null. first mInitMem()");
    return sipRtn_NotInit;
  }
  *hold = mMsgUId->mHoldBucket;
  if (max != nullptr) *max = mMsgUId->mMaxBucketNum;
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Raw header access

SipRtn SipMsgFactory::mHeaderIndex(const char *header, uint32_t hdrIdx, uint32_t *index) {
  // Header indexes start at 1, so 0 is free to mean that the name has to be looked up. A non-zero
  // hdrIdx is used as given, without comparing it with the name, so the caller must pass a
  // matching pair.
  if (hdrIdx != 0) {
    *index = hdrIdx;
    return sipRtn_OK;
  }
  SipMsgHeaderKey *key = nullptr;
  SipRtn rc = sipMsgUtilHeaderToKey(mHeaderTable, header, &key);
  if (rc == sipRtn_OK) *index = key->mIndex;
  return rc;
}

namespace {

// The cell at position idx of a record that holds more than idx values.
SipMsgHdrValueCons *cellAt(SipMsgHeader *rec, uint32_t idx) {
  // Follows idx links from the head, so idx 2 gives the third value. Callers must first check idx
  // against mCount; beyond the end of the chain the result is null.
  SipMsgHdrValueCons *c = rec->mHead;
  for (uint32_t i = 0; i < idx && c != nullptr; i++) c = c->mNext;
  return c;
}

}  // namespace

// Returns one value of a header by position. The result points into the message's arena and is not
// a copy: the caller must not free it, and must not use it once the slot has been initialised for
// another message. A header without a record gives sipRtn_NotExist, while an idx past the last
// value gives sipRtn_BadArg.
SipRtn SipMsgFactory::mGetHdrValue(SipMsgId id, const char *header, SipMsgHdrValue *pValue,
                                   uint32_t idx, uint32_t hdrIdx) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mGetHdrValue");
  if (id == 0 || header == nullptr || pValue == nullptr) {
    logInvalid("mGetHdrValue",
               id == 0             ? "id"
               : header == nullptr ? "header"
                                   : "pValue",
               id == 0 ? "null" : "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mGetHdrValue : not found messageID(%u)", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  ULOG(LIBPSM, DEB3, "mGetHdrValue : msgID(%u) header(%s) idx(%u)", static_cast<unsigned>(id),
       header, idx);
  uint32_t index = 0;
  SipRtn rc = mHeaderIndex(header, hdrIdx, &index);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mGetHdrValue : Header(%s) to key fail", header);
    return rc;
  }
  SipMsgHeader *rec = msg->mHeaderOf(index);
  if (rec == nullptr) {
    ULOG(LIBPSM, DEB0, "mGetHdrValue : message(%u) have no header(%s) key(%u)",
         static_cast<unsigned>(id), header, index);
    return sipRtn_NotExist;
  }
  if (idx >= rec->mCount) {
    ULOG(APP, INFO, "mGetHdrValue : request header(%s) index(%u) is over counter(%u)", header, idx,
         rec->mCount);
    return sipRtn_BadArg;
  }
  const SipMsgHdrValueCons *cell = cellAt(rec, idx);
  *pValue = cell->mValue;
  ULOG(LIBPSM, DEB3, "mGetHdrValue : message(%u) get header(%s) index(%u) length(%u)\n\tvalue(%s)",
       static_cast<unsigned>(id), header, idx, pValue->mLength,
       sipMsgUtilLogSafeIn(rec, cell).c_str());
  ULOG(LIBPSM, DEB1, "<%s> end", "mGetHdrValue");
  return sipRtn_OK;
}

// Counts a header's values. A header the message does not have is a normal answer here, count 0
// with sipRtn_OK, unlike mGetHdrValue, which reports sipRtn_NotExist.
SipRtn SipMsgFactory::mGetHdrValueCount(SipMsgId id, const char *header, uint32_t *count,
                                        uint32_t hdrIdx) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mGetHdrValueCount");
  if (id == 0 || header == nullptr || count == nullptr) {
    logInvalid("mGetHdrValueCount",
               id == 0             ? "id"
               : header == nullptr ? "header"
                                   : "count",
               id == 0 ? "null" : "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mGetHdrValueCount : Not found message(%u) err(%s)", static_cast<unsigned>(id),
         errorData.string);
    return sipRtn_BadArg;
  }
  uint32_t index = 0;
  SipRtn rc = mHeaderIndex(header, hdrIdx, &index);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mGetHdrValueCount : header(%s) to key fail.", header);
    return rc;
  }
  SipMsgHeader *rec = msg->mHeaderOf(index);
  if (rec == nullptr) {
    ULOG(LIBPSM, DEB0, "mGetHdrValueCount : message(%u) have no header(%s) key(%u)",
         static_cast<unsigned>(id), header, index);
    *count = 0;
    return sipRtn_OK;
  }
  *count = rec->mCount;
  ULOG(LIBPSM, DEB3, "mGetValueHdrCount : %s count(%u)", header, *count);
  ULOG(LIBPSM, DEB1, "<%s> end", "mGetHdrValueCount");
  return sipRtn_OK;
}

// Adds a copy of the value to a header. Empty values are refused here, although mInsertValue
// itself would store them.
SipRtn SipMsgFactory::mAddHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value,
                                   Boolean toLast) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mAddHdrValue");
  if (id == 0 || header == nullptr || value.mValue == nullptr || value.mLength == 0) {
    // Picks the word for the log line: a zero id or zero length is reported as null, and a null
    // header or value pointer as zero.
    bool isNull = id == 0 || (header != nullptr && value.mValue != nullptr);
    logInvalid("mAddHdrValue",
               id == 0                   ? "id"
               : header == nullptr       ? "header"
               : value.mValue == nullptr ? "value.mValue"
                                         : "value.mLength",
               isNull ? "null" : "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mAddHdrValue : Not found message(%u) err(%s)", static_cast<unsigned>(id),
         errorData.string);
    return sipRtn_BadArg;
  }
  // Whatever the reason for the failure, the caller gets sipRtn_NotAlloc, even when a single-value
  // header already has its value. The actual cause is seen only in the log.
  if (msg->mInsertValue(header, reinterpret_cast<unsigned char *>(value.mValue), value.mLength,
                        toLast) != sipRtn_OK) {
    ULOG(APP, MIN, "mAddHdrValue : header(%s) insert value fail. ", header);
    return sipRtn_NotAlloc;
  }
  ULOG(LIBPSM, DEB1, "<%s> end", "mAddHdrValue");
  return sipRtn_OK;
}

// Replaces the text of an existing value while its cell keeps its place in the list. It does not
// create a header or a value: a missing header gives sipRtn_NotExist and an idx past the end
// sipRtn_BadArg.
SipRtn SipMsgFactory::mChgHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value,
                                   uint32_t idx, uint32_t hdrIdx) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mChgHdrValue");
  if (id == 0 || header == nullptr || value.mValue == nullptr || value.mLength == 0) {
    bool isNull = id == 0 || (header != nullptr && value.mValue != nullptr);
    logInvalid("mChgHdrValue",
               id == 0                   ? "id"
               : header == nullptr       ? "header"
               : value.mValue == nullptr ? "value.mValue"
                                         : "value.mLength",
               isNull ? "null" : "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mChgHdrValue : Not found message(%u) err(%s)", static_cast<unsigned>(id),
         errorData.string);
    return sipRtn_BadArg;
  }
  ULOG(LIBPSM, DEB3, "mChgHdrValue : msgID(%u) header(%s) idx(%u)", static_cast<unsigned>(id),
       header, idx);
  uint32_t index = 0;
  SipRtn rc = mHeaderIndex(header, hdrIdx, &index);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mChgHdrValue : header(%s) to key fail", header);
    return rc;
  }
  SipMsgHeader *rec = msg->mHeaderOf(index);
  if (rec == nullptr) {
    ULOG(LIBPSM, DEB0, "mChgHdrValue : message(%u) have no header(%s) key(%u)",
         static_cast<unsigned>(id), header, index);
    return sipRtn_NotExist;
  }
  if (idx >= rec->mCount) {
    ULOG(APP, MIN, "mChgHdrValue : request index(%u) is over counter(%u)", idx, rec->mCount);
    return sipRtn_BadArg;
  }
  // The new text is stored before the cell is touched, so a full arena leaves the old value in
  // force. The old text stays in the arena until mInit, so every change uses up more space, even
  // one to a shorter value.
  char *copy = arenaCopy(msg->mSList, value.mValue, value.mLength);
  if (copy == nullptr) {
    ULOG(APP, MIN, "mChgHdrValue : assign memory(%u) fail. err(%s)", value.mLength + 1,
         errorData.string);
    return sipRtn_NotAlloc;
  }
  SipMsgHdrValueCons *c = cellAt(rec, idx);
  c->mValue.mValue = copy;
  c->mValue.mLength = value.mLength;
  ULOG(LIBPSM, DEB3, "mChgHdrValue : msgID(%u) header(%s) change value OK length(%u)\n%.*s",
       static_cast<unsigned>(id), header, value.mLength, static_cast<int>(value.mLength), copy);
  ULOG(LIBPSM, DEB1, "<%s> end", "mChgHdrValue");
  return sipRtn_OK;
}

// Takes one value out of a header's list. The cell and its text stay in the arena until mInit. The
// record stays too, even with no values left: mGetHdrValue then answers sipRtn_BadArg instead of
// sipRtn_NotExist, and a later insertion reuses the record.
SipRtn SipMsgFactory::mDelHdrValue(SipMsgId id, const char *header, uint32_t idx, uint32_t hdrIdx) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mDelHdrValue");
  if (id == 0 || header == nullptr) {
    logInvalid("mDelHdrValue", id == 0 ? "id" : "header", id == 0 ? "null" : "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mDelHdrValue : Not found message(%u) err(%s)", static_cast<unsigned>(id),
         errorData.string);
    return sipRtn_BadArg;
  }
  uint32_t index = 0;
  SipRtn rc = mHeaderIndex(header, hdrIdx, &index);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mDelHdrValue : header(%s) to key fail", header);
    return rc;
  }
  SipMsgHeader *rec = msg->mHeaderOf(index);
  if (rec == nullptr) {
    ULOG(LIBPSM, DEB0, "mDelHdrValue : message(%u) have no header(%s) key(%u)",
         static_cast<unsigned>(id), header, index);
    return sipRtn_NotExist;
  }
  if (idx >= rec->mCount) {
    ULOG(APP, MIN, "mDelHdrValue : request index(%u) is over counter(%u)", idx, rec->mCount);
    return sipRtn_BadArg;
  }
  SipMsgHdrValueCons *c = cellAt(rec, idx);
  // A missing neighbour means the cell is at that end, so the record's head or tail moves instead.
  // For the only value both neighbours are null, and head and tail both become null.
  if (c->mPrev != nullptr)
    c->mPrev->mNext = c->mNext;
  else
    rec->mHead = c->mNext;
  if (c->mNext != nullptr)
    c->mNext->mPrev = c->mPrev;
  else
    rec->mTail = c->mPrev;
  rec->mCount--;
  ULOG(LIBPSM, DEB3, "mDelHdrValue : %s idx(%u) count(%u)", header, idx, rec->mCount);
  ULOG(LIBPSM, DEB1, "<%s> end", "mDelHdrValue");
  return sipRtn_OK;
}

// Returns the body as a pointer into the message's arena, with the same lifetime as a header
// value. The text need not be terminated, so readers must go by mLength. A message without a body
// gives a null pointer and length 0 with sipRtn_OK.
SipRtn SipMsgFactory::mGetBody(SipMsgId id, SipMsgHdrValue *body) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mGetBody");
  if (id == 0 || body == nullptr) {
    logInvalid("mGetBody", id == 0 ? "id" : "body", id == 0 ? "null" : "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mGetBody : not found messageID(%u)", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  *body = msg->mBody;
  ULOG(LIBPSM, DEB3, "mGetBody : msgID(%u) bodyLen(%u)\n%.*s", static_cast<unsigned>(id),
       body->mLength, static_cast<int>(body->mLength), body->mValue != nullptr ? body->mValue : "");
  ULOG(LIBPSM, DEB1, "<%s> end", "mGetBody");
  return sipRtn_OK;
}

// Reads back the decode fault stored in the message. After mInit the answer is null and uFalse
// until a fault is recorded. The two outputs are written only on success.
SipRtn SipMsgFactory::mGetDecodeFault(SipMsgId id, const char **badHdr, Boolean *badLength) {
  SipMsg *msg = nullptr;
  if (id == 0 || badHdr == nullptr || badLength == nullptr || mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mGetDecodeFault : not found messageID(%u)", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  *badHdr = msg->mBadHdr;
  *badLength = msg->mBadLength;
  return sipRtn_OK;
}

SipRtn SipMsgFactory::mSetRefusal(SipMsgId id) {
  SipMsg *msg = nullptr;
  if (id == 0 || mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mSetRefusal : not found messageID(%u)", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  msg->mRefusal = uTrue;
  return sipRtn_OK;
}

// An unknown id gives uFalse, the same as a message that was not marked, so the answer does not
// prove that the message exists.
Boolean SipMsgFactory::mIsRefusal(SipMsgId id) {
  SipMsg *msg = nullptr;
  return id != 0 && mFindMsg(id, &msg) == sipRtn_OK ? msg->mRefusal : uFalse;
}

// Sets both marks, so a count refusal also shows up in mIsRefusal. mSetRefusal sets only the
// general one and leaves mCountRefusal alone.
SipRtn SipMsgFactory::mSetCountRefusal(SipMsgId id) {
  SipMsg *msg = nullptr;
  if (id == 0 || mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mSetCountRefusal : not found messageID(%u)", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  msg->mRefusal = uTrue;
  msg->mCountRefusal = uTrue;
  return sipRtn_OK;
}

Boolean SipMsgFactory::mIsCountRefusal(SipMsgId id) {
  SipMsg *msg = nullptr;
  return id != 0 && mFindMsg(id, &msg) == sipRtn_OK ? msg->mCountRefusal : uFalse;
}

// Marks a message as a repeat, with the status and kind to go with it. Calling it again overwrites
// both. The three readers below treat the status and the kind as meaningful only while mRepeat is
// set.
SipRtn SipMsgFactory::mSetRepeat(SipMsgId id, uint16_t firstStatus, Boolean byCount) {
  SipMsg *msg = nullptr;
  if (id == 0 || mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mSetRepeat : not found messageID(%u)", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  msg->mRepeat = uTrue;
  msg->mRepeatStatus = firstStatus;
  msg->mCountRepeat = byCount;
  return sipRtn_OK;
}

Boolean SipMsgFactory::mIsRepeat(SipMsgId id) {
  SipMsg *msg = nullptr;
  return id != 0 && mFindMsg(id, &msg) == sipRtn_OK ? msg->mRepeat : uFalse;
}

// Gives 0 both for an unknown id and for a message not marked as a repeat, so a caller that has to
// tell these from a stored 0 must also ask mIsRepeat.
uint16_t SipMsgFactory::mRepeatStatus(SipMsgId id) {
  SipMsg *msg = nullptr;
  return id != 0 && mFindMsg(id, &msg) == sipRtn_OK && msg->mRepeat ? msg->mRepeatStatus : 0;
}

Boolean SipMsgFactory::mIsCountRepeat(SipMsgId id) {
  SipMsg *msg = nullptr;
  return id != 0 && mFindMsg(id, &msg) == sipRtn_OK && msg->mRepeat ? msg->mCountRepeat : uFalse;
}

// Replaces the message's body with a copy of the given bytes. A null pointer is accepted only
// together with length 0. The earlier body's bytes stay in the arena until mInit, so setting the
// body repeatedly uses up space.
SipRtn SipMsgFactory::mSetBody(SipMsgId id, SipMsgHdrValue body) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mSetBody");
  if (id == 0) {
    logInvalid("mSetBody", "id", "null");
    return sipRtn_InvalParam;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mSetBody : not found messageID(%u)", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  if (body.mLength != 0 && body.mValue == nullptr) {
    ULOG(APP, MIN, "mSetBody : invalid body infor. length(%u) value(%p)", body.mLength,
         static_cast<void *>(body.mValue));
    return sipRtn_BadArg;
  }
  // Exactly mLength bytes are taken, with no room for a terminator, so everything that reads this
  // body has to use the length.
  char *copy = static_cast<char *>(genSlistNextPtr(msg->mSList, body.mLength));
  if (copy == nullptr) {
    ULOG(APP, MIN, "mSetBody : body memory(%u) allocate fail. err(%s)", body.mLength,
         errorData.string);
    return sipRtn_NotAlloc;
  }
  if (body.mLength != 0) memcpy(copy, body.mValue, body.mLength);
  // Switched over only after the copy is complete, so a failed allocation above leaves the
  // previous body in place.
  msg->mBody.mValue = copy;
  msg->mBody.mLength = body.mLength;
  ULOG(LIBPSM, DEB3, "mSet : msgID(%u) bodyLen(%u)\n%.*s", static_cast<unsigned>(id), body.mLength,
       static_cast<int>(body.mLength), copy);
  ULOG(LIBPSM, DEB1, "<%s> end", "mSetBody");
  return sipRtn_OK;
}
