// Milenage authentication and key generation functions (AES-128 kernel) and the terminal-side
// check of an AKA digest nonce. The operator variant field OP is a setting: every function
// refuses to run until secMilenageInit has set it.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

typedef unsigned char AKA_RAND[16];
typedef unsigned char AKA_SQN[6];
typedef unsigned char AKA_AMF[2];
typedef unsigned char AKA_MAC[8];
typedef unsigned char AKA_AK[6];

// AUTN: SQN XOR AK, AMF, MAC-A.
struct AKA_AUTH_t {
  AKA_SQN seq_ak;
  AKA_AMF amf;
  AKA_MAC mac;
};

// The binary content of an AKA nonce: RAND followed by AUTN.
struct AKA_NONCE {
  AKA_RAND rand;
  AKA_AUTH_t auth;
};
static_assert(sizeof(AKA_AUTH_t) == 16, "AUTN is 16 bytes");
static_assert(sizeof(AKA_NONCE) == 32, "RAND and AUTN are 32 bytes");

// Sets OP (16 bytes) for every later call. A null op fails and leaves OP unset.
Boolean secMilenageInit(const unsigned char *op);

// Each function expands k itself. While OP is unset a call fails and leaves its outputs
// unwritten.
Boolean f1(const unsigned char k[16], const unsigned char rand[16], const unsigned char sqn[6],
           const unsigned char amf[2], unsigned char mac_a[8]);
Boolean f1star(const unsigned char k[16], const unsigned char rand[16], const unsigned char sqn[6],
               const unsigned char amf[2], unsigned char mac_s[8]);
Boolean f2345(const unsigned char k[16], const unsigned char rand[16], unsigned char res[8],
              unsigned char ck[16], unsigned char ik[16], unsigned char ak[6]);
Boolean f5star(const unsigned char k[16], const unsigned char rand[16], unsigned char ak[6]);
// OPc from OP and the key last expanded by RijndaelKeySchedule.
Boolean ComputeOPc(unsigned char op_c[16]);
void RijndaelKeySchedule(const unsigned char key[16]);
void RijndaelEncrypt(const unsigned char in[16], unsigned char out[16]);

// Checks the MAC of an AKA nonce (Base64 of RAND and AUTN in its first 44 characters) under
// the subscriber key passwd (16 bytes) and yields RES (8 bytes), written even when the MAC
// differs. SQN and AMF are not checked.
Boolean secDigestAuthNonce(const char *nonce, uint32_t nonceLen, const unsigned char *passwd,
                           unsigned char *res);
