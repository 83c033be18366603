// Text forms of the stack's own types: result codes, the mapping of event-world results to
// them, and the printers of transport, transaction, user, HA, capacity and authentication
// values; and the small helpers of the transaction layer. Printers return a text for immediate
// use in a log line and never fail; a text stays valid until the next call of the same printer.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "base/Bk/BkType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipCom/SipType.h"

const char *STR_SipRtn(SipRtn rc);
// Not a text: the SipRtn value of an event-world result.
SipRtn STR_BkRtn2SipRtn(BkRtn rtn);

const char *STR_SipTpState(SipTpState state);
const char *STR_SipTrsState(SipTrsState state);
const char *STR_SipTrsEvent(SipTrsEvent event);
const char *STR_SipTrsTimerType(SipTrsTimerType timer);
const char *STR_SipUserType(SipUserType type);
const char *STR_SipDigestAlg(SipDigestAlg alg);
const char *STR_SipDigestQop(SipDigestQop qop);
const char *STR_SipHaStatus(SipHaStatus status);

const char *STR_SipTpInfo(const SipTpInfo *pTpInfo);
const char *STR_SipServerInfo(const SipServerInfo *pSvInfo);
const char *STR_SipCapaInfo(const SipCapaInfo *pCapaInfo);
// Into buff (buffLen bytes), or a static buffer of 1024 bytes for a null buff or a buffLen of 0.
// Passwords, HA1 values, expected responses and MD5-ZQ responses are shown as their length.
const char *STR_SipAuthInfo(const SipAuthInfo *info, char *buff, uint32_t buffLen);

// ---- transaction ids, branch cookie and default reason phrases ----

class SipEntity;

// Whether a received branch begins with the RFC 3261 magic cookie (case-sensitive).
Boolean sipTrsUtilIsExistMC(const char *pRecvBranch, unsigned int branchLen);
// base64url with "x" as its pad character; needs dstLen >= 4 * (srcLen / 3) + 4 and writes no
// terminator.
Boolean sipTrsUtilBase64Encode(const unsigned char *src, unsigned int srcLen, char *dst,
                               unsigned int dstLen);
// A new 22-character id for a branch after the magic cookie; buffLen must be at least 24. With
// pUsedLen the id is terminated and its length (22) given; without it the 24 encoded
// characters stay unterminated.
SipRtn sipTrsUtilGenerateGID(uint16_t *pClockSeq, timeval *pSavedUTCTime, char *pBuff,
                             unsigned int buffLen, unsigned int *pUsedLen);
// Where a response over UDP goes (RFC 3261 18.2.2) by the top Via of its request: maddr with the
// sent-by port, else the address it came from with the rport value, else that address with the
// sent-by port (5060 when none). sipRtn_InvalidMsg: rport was asked for but holds no port.
SipRtn sipTrsUtilRespAddr(const SipViaValue &via, SipAddress *pRemote);
// Copies the stack's default phrase of a status code with its terminator.
SipRtn sipTrsUtilSetDftReason(SipEntity *pEntity, unsigned short statusCode, char *pReason,
                              unsigned int buffLen);

// Digest nonces. The builders compose in static buffers (use the text before the same builder
// runs again); a 2617 key is at most 370 bytes and 3310 authInfo at most 180 bytes
// (sipRtn_ResourceLimit). The 3310 nonce of sipUtilMake3310NonceExt is the Base64 of authInfo
// alone. The extractors refuse a nonce that is not Base64 (sipRtn_InternalErr), longer than 684
// characters or whose key length reaches past its bytes (sipRtn_InvalidMsg), and a key larger
// than buffLen (sipRtn_ResourceLimit); a 3310 nonce with nothing behind authInfo has no key.
void sipUtilHash2Hex(const unsigned char *hash, uint16_t hashLen, char *hashHex);
void sipUtilHex2Hash(const char *hashHex, unsigned char *hash, uint16_t *pHashLen);
SipRtn sipUtilMake2617Nonce(uint64_t key, uint8_t authCnt, char *buff, uint16_t buffSize);
SipRtn sipUtilMake2617NonceExt(const unsigned char *keyVal, uint16_t keyLen, uint8_t authCnt,
                               char *buff, uint16_t buffSize);
SipRtn sipUtilMake3310Nonce(uint64_t key, const unsigned char *authInfo, uint16_t authInfoLen,
                            uint8_t authCnt, char *buff, uint16_t buffSize);
SipRtn sipUtilMake3310NonceExt(const unsigned char *keyVal, uint16_t keyLen,
                               const unsigned char *authInfo, uint16_t authInfoLen, uint8_t authCnt,
                               char *buff, uint16_t buffSize);
SipRtn sipUtilGetKeyValFrom2617Nonce(const char *nonce, unsigned char *buff, uint16_t buffLen,
                                     uint16_t *pKeyLen);
SipRtn sipUtilGetKeyValFrom3310Nonce(const char *nonce, uint16_t authInfoLen, unsigned char *buff,
                                     uint16_t buffLen, uint16_t *pKeyLen);
