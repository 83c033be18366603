/*
 * Computes the Milenage functions and uses them to verify an AKA digest nonce. The operator value
 * is set once and kept in module state, and so is the expanded AES key. Each f function first
 * checks that OP is set, then expands its key, derives OPc and TEMP, and builds its outputs from
 * these. The nonce check decodes RAND and AUTN, recovers SQN with the help of AK and compares its
 * own MAC with the received one.
 */
#include "base/Sec/SecMilenage.h"

#include <cstring>

#include "base/Sec/SecAES.h"
#include "base/Sec/SecBase64.h"
#include "base/Sec/SecDigest.h"
#include "base/Util/ULog.h"

namespace {

// OP and the key schedule stay in this file; neither reaches a log line.
unsigned char sOP[16];
bool sOPSet = false;
AESKeySchedule sEkey;

// Has to pass before tempOf runs, because tempOf does not look at the result of ComputeOPc and
// would go on with an unfilled op_c.
bool opReady(const char *fn) {
  if (sOPSet) return true;
  ULOG(APP, MIN, "%s : Milenage OP is not set, secMilenageInit first", fn);
  return false;
}

// TEMP = E_K(RAND XOR OPc), with OPc computed for k.
void tempOf(const unsigned char k[16], const unsigned char rand[16], unsigned char op_c[16],
            unsigned char temp[16]) {
  // The order matters: ComputeOPc encrypts with the shared schedule, so k must be expanded first.
  // That schedule stays in place for the outOf or out1Of steps that follow, and no other key may
  // be expanded in between.
  RijndaelKeySchedule(k);
  ComputeOPc(op_c);
  unsigned char in[16];
  for (int i = 0; i < 16; ++i) in[i] = rand[i] ^ op_c[i];
  RijndaelEncrypt(in, temp);
}

// OUT = E_K(rot(TEMP XOR OPc, r) XOR c) XOR OPc, with c zero but for its last byte.
void outOf(const unsigned char temp[16], const unsigned char op_c[16], int rotBytes,
           unsigned char c, unsigned char out[16]) {
  unsigned char in[16];
  // Rotates left by whole bytes: with rotBytes 4, byte 4 moves to position 0 and byte 0 to
  // position 12. Going through a separate array keeps temp intact for the next output.
  for (int i = 0; i < 16; ++i) in[(i + 16 - rotBytes) % 16] = temp[i] ^ op_c[i];
  in[15] ^= c;
  RijndaelEncrypt(in, out);
  for (int i = 0; i < 16; ++i) out[i] ^= op_c[i];
}

// OUT1 of f1 and f1*: MAC-A in its first half, MAC-S in its second.
void out1Of(const unsigned char k[16], const unsigned char rand[16], const unsigned char sqn[6],
            const unsigned char amf[2], unsigned char out1[16]) {
  unsigned char op_c[16], temp[16], in1[16], in[16];
  tempOf(k, rand, op_c, temp);
  // Lays out SQN, AMF, SQN, AMF at bytes 0, 6, 8 and 14.
  for (int i = 0; i < 6; ++i) in1[i] = in1[i + 8] = sqn[i];
  for (int i = 0; i < 2; ++i) in1[i + 6] = in1[i + 14] = amf[i];
  // Unlike in outOf, it is the SQN and AMF block that is rotated, by 8 bytes, and TEMP is added
  // afterwards unrotated. No constant is added in this case.
  for (int i = 0; i < 16; ++i) in[(i + 8) % 16] = in1[i] ^ op_c[i];
  for (int i = 0; i < 16; ++i) in[i] ^= temp[i];
  RijndaelEncrypt(in, out1);
  for (int i = 0; i < 16; ++i) out1[i] ^= op_c[i];
}

// 32 bytes need 11 groups of 3, and 11 times 4 characters make 44.
constexpr uint32_t kNonceChars = 44;  // Base64 of RAND and AUTN

}  // namespace

// A null op also erases an OP set earlier, so the f functions go back to refusing.
Boolean secMilenageInit(const unsigned char *op) {
  if (op == nullptr) {
    memset(sOP, 0, sizeof(sOP));
    sOPSet = false;
    ULOG(APP, MIN, "secMilenageInit : null OP, Milenage stays disabled");
    return uFalse;
  }
  memcpy(sOP, op, sizeof(sOP));
  sOPSet = true;
  return uTrue;
}

// Replaces the schedule that RijndaelEncrypt and ComputeOPc use from now on; the f functions do
// the same with their own k.
void RijndaelKeySchedule(const unsigned char key[16]) { secAESetKey(key, &sEkey, AES_KEY128); }

void RijndaelEncrypt(const unsigned char in[16], unsigned char out[16]) {
  secAESBlockEncrypt(in, sEkey, out);
}

Boolean ComputeOPc(unsigned char op_c[16]) {
  if (!opReady(__func__)) return uFalse;
  RijndaelEncrypt(sOP, op_c);
  for (int i = 0; i < 16; ++i) op_c[i] ^= sOP[i];
  return uTrue;
}

Boolean f1(const unsigned char k[16], const unsigned char rand[16], const unsigned char sqn[6],
           const unsigned char amf[2], unsigned char mac_a[8]) {
  if (!opReady(__func__)) return uFalse;
  unsigned char out1[16];
  out1Of(k, rand, sqn, amf, out1);
  memcpy(mac_a, out1, 8);
  return uTrue;
}

Boolean f1star(const unsigned char k[16], const unsigned char rand[16], const unsigned char sqn[6],
               const unsigned char amf[2], unsigned char mac_s[8]) {
  if (!opReady(__func__)) return uFalse;
  unsigned char out1[16];
  out1Of(k, rand, sqn, amf, out1);
  memcpy(mac_s, out1 + 8, 8);
  return uTrue;
}

Boolean f2345(const unsigned char k[16], const unsigned char rand[16], unsigned char res[8],
              unsigned char ck[16], unsigned char ik[16], unsigned char ak[6]) {
  if (!opReady(__func__)) return uFalse;
  unsigned char op_c[16], temp[16], out[16];
  tempOf(k, rand, op_c, temp);
  // One encryption serves two outputs: AK is its first 6 bytes and RES its last 8. CK and IK each
  // take another rotation and constant on the same TEMP.
  outOf(temp, op_c, 0, 1, out);
  memcpy(res, out + 8, 8);
  memcpy(ak, out, 6);
  outOf(temp, op_c, 4, 2, ck);
  outOf(temp, op_c, 8, 4, ik);
  return uTrue;
}

Boolean f5star(const unsigned char k[16], const unsigned char rand[16], unsigned char ak[6]) {
  if (!opReady(__func__)) return uFalse;
  unsigned char op_c[16], temp[16], out[16];
  tempOf(k, rand, op_c, temp);
  // Rotation 12 and constant 8 set this AK apart from the one of f2345, although both start from
  // the same TEMP.
  outOf(temp, op_c, 12, 8, out);
  memcpy(ak, out, 6);
  return uTrue;
}

Boolean secDigestAuthNonce(const char *nonce, uint32_t nonceLen, const unsigned char *passwd,
                           unsigned char *res) {
  // Checked first, since the decoder is always handed 44 characters whatever the real length is.
  if (nonceLen < kNonceChars) {
    ULOG(APP, MIN, "secDigestAuthNonce : too short nonceLen(%u) < min(%u)", nonceLen, kNonceChars);
    return uFalse;
  }
  if (!opReady(__func__)) return uFalse;

  unsigned char work[33];  // 11 groups of 3; bytes after RAND and AUTN are ignored
  uint32_t deLen = 0;
  if (secUtilBase64DecodeN(nonce, kNonceChars, work, sizeof(work), &deLen) != uTrue) {
    ULOG(APP, MIN, "secUtilBase64Decode : nonce Fail %s",
         genUtilGetHexDump(reinterpret_cast<const unsigned char *>(nonce), nonceLen, uFalse));
    return uFalse;
  }
  AKA_NONCE aka;
  // The structures consist of byte arrays only and their sizes are asserted, so the copy splits
  // RAND, SQN XOR AK, AMF and MAC without padding.
  memcpy(&aka, work, sizeof(aka));
  ULOG(APP, DEB3, "rand : %s", genUtilGetHexDump(aka.rand, sizeof(aka.rand), uFalse));
  ULOG(APP, DEB3, "autn : %s",
       genUtilGetHexDump(reinterpret_cast<const unsigned char *>(&aka.auth), sizeof(aka.auth),
                         uFalse));

  unsigned char ck[16], ik[16];
  AKA_AK ak;
  // Must come before f1: AUTN carries SQN only masked with AK, and f1 needs the plain SQN to
  // compute the MAC.
  f2345(passwd, aka.rand, res, ck, ik, ak);
  ULOG(APP, DEB3, "ak : %s", genUtilGetHexDump(ak, sizeof(ak), uFalse));

  AKA_SQN sqn;
  for (int i = 0; i < 6; ++i) sqn[i] = aka.auth.seq_ak[i] ^ ak[i];
  ULOG(APP, DEB3, "sqn : %s", genUtilGetHexDump(sqn, sizeof(sqn), uFalse));

  AKA_MAC mac;
  f1(passwd, aka.rand, sqn, aka.auth.amf, mac);
  ULOG(APP, DEB3, "mac : %s", genUtilGetHexDump(mac, sizeof(mac), uFalse));

  // Compared in constant time so the timing tells nothing about how many bytes matched.
  if (secMemEqual(mac, aka.auth.mac, sizeof(mac)) != uTrue) {
    ULOG(APP, MIN, "secDigestAuthNonce : authentication Fail");
    ULOG(APP, MIN, "RECV : %s", genUtilGetHexDump(aka.auth.mac, sizeof(aka.auth.mac), uFalse));
    ULOG(APP, MIN, "CALC : %s", genUtilGetHexDump(mac, sizeof(mac), uFalse));
    return uFalse;
  }
  return uTrue;
}
