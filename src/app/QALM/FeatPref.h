// Caller preferences: the fork targets of a terminating call filtered by the request's
// Reject-Contact values and ordered by its Accept-Contact values (RFC 3841 with the feature
// parameters of RFC 3840). A request without either header keeps every target and only orders
// them by their q values.
//
// One engine per process (g_FP), made once by initFeatPref. Every decoded text goes into one of
// six arenas laid out at start-up, so a computation allocates nothing. The operations share the
// engine and its static buffers: one computation at a time.
#pragma once

#include <cstdint>

#include "app/QALM/FeatPrefAbnf.h"
#include "base/Gen/GenUtil.h"

constexpr uint32_t kFpTargetMax = 5;
constexpr uint32_t kFpSlistLen = 10240;
constexpr uint32_t kFpSlistPtrNum = 128;
constexpr uint32_t kFpTrcBuffLen = 10240;
constexpr uint32_t kFpStrBuffLen = 1024;  // STR_TargetSet without a caller buffer

// One fork target, owned by the caller.
struct Target {
  unsigned long long mUserPtr;  // the caller's handle, returned unchanged
  char *mContact;               // the Contact value, NUL-terminated; results point to it too
  float mQ;
};

// Input and output of every operation; in an output, entries beyond mCnt are left as they were.
struct TargetSet {
  uint32_t mCnt;  // 0 to 5
  Target mSets[kFpTargetMax];
};

// Flags of a target in a computation.
enum : uint32_t {
  kFpTargetDropped = 0x1,
  kFpTargetQaFinal = 0x2,
  kFpTargetGruu = 0x4,
};

// The working copy of one target.
class ContactInfo {
 public:
  void mInit(Target *pTarget);
  Boolean mDecode();
  Boolean mPreCompute();
  // Whether the condition feature parameter matches this target's Contact.
  Boolean mCheckFeature(const FP_FeaturePrm *pCFP);

  uint32_t bit_mask;
  unsigned long long mUserPtr;
  alignas(8) char mSlist[kFpSlistLen];  // holds the decoded Contact value
  float mQ;
  float mQa;
  FP_ContactValue *mValue;  // inside mSlist; null before decoding
  char *mContact;           // the caller's text
  float mTotalScore;
  uint32_t mRuleNum;
};

class FeatPref {
 public:
  Boolean mInit();
  void mClean();
  Boolean mCompute(TargetSet *input, unsigned long long pref, TargetSet *result);
  Boolean mComputeByQ(TargetSet *input, TargetSet *result);
  Boolean mComputeByPGruu(char *uuid, TargetSet *input, TargetSet *result);
  Boolean mComputeByTGruu(unsigned long long msgId, TargetSet *input, TargetSet *result);
  Boolean mIsExplicit(unsigned long long msgId, Boolean *isExplicit);
  Boolean mPatchContact(TargetSet *input, Boolean isDecode);
  Boolean mCheckRC(unsigned long long msgId);
  Boolean mCheckAC(unsigned long long msgId);
  void mCalculQa();
  void mSorting(TargetSet *result);
  void mSorting4Gruu(TargetSet *result);

  // The record of a value decoded with a root into slist (cleaned first), or null.
  static void *mDecode(int pduNum, const char *value, unsigned length, char *slist);

  uint32_t mTargetNum;
  ContactInfo mTargetSet[kFpTargetMax];
  alignas(8) char mSlist[kFpSlistLen];  // the header value decoded last

  static ApGlb *mAp;
  static char mTrcBuff[kFpTrcBuffLen];
};

extern FeatPref *g_FP;

// The value of a feature parameter written without one.
extern const FP_TagValue uTrueValue;

Boolean initFeatPref();
Boolean computeFeatPref(TargetSet *input, unsigned long long pref, TargetSet *result);
Boolean sortTargetByQ(TargetSet *input, TargetSet *result);
// A request to the public GRUU whose gr parameter is uuid (escaped as in the Request-URI): the
// targets whose Contact registered that +sip.instance, by q; the others dropped.
Boolean sortTargetByPGruu(char *uuid, TargetSet *input, TargetSet *result);
Boolean sortTargetByTGruu(unsigned long long msgId, TargetSet *input, TargetSet *result);
// The set as text in buff (cut at buffLen, always ended), or in a static 1,024-byte buffer when
// buff is null or buffLen 0; returns the buffer.
char *STR_TargetSet(const TargetSet *set, char *buff, unsigned buffLen);

// Value matching; pCV is the condition side.
Boolean isMatchedValue(const FP_TagValue *pV, const FP_TagValue *pCV, Boolean isCaseSense);
Boolean isMatchedValue(const FP_FeaturePrm *pFP, const FP_TagValue *pCV, Boolean isCaseSense);

// Forgets the engine (tests only): the next initFeatPref makes a new one.
void featPrefResetForTest();
