// DES (with odd-parity and weak-key checks), single DES in CBC mode and triple DES
// (encrypt-decrypt-encrypt with three keys) in CBC mode.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// One cipher block, or one key whose low bit of each byte is its parity bit.
typedef unsigned char DesBlock[8];

// The 16 round subkeys; their inside form belongs to secDESetKey and the block operations.
struct DesKeySchedule {
  union {
    DesBlock mBlock[16];
    uint32_t mBlockInt[32];
  } ks;
};
typedef DesKeySchedule DesKS;

enum DesMode : int32_t {
  DES_ECB = 0,  // named but refused, like CFB and OFB
  DES_CBC = 1,  // the last chaining value is written back into the caller's IV
  DES_CFB = 2,
  DES_OFB = 3,
  DES_CBC_NOT_UPDATE_IV = 4,
  DES_EDE_CBC = 5,  // triple DES only
  DES_EDE_CBC_NOT_UPDATE_IV = 6,
};

void secDESetParity(DesBlock *key);
Boolean secDESCheckParity(const DesBlock *key);
// uTrue for the 4 weak and 12 semi-weak keys, compared as 8 bytes with their listed parity.
Boolean secDESIsWeakKey(const DesBlock *key);
// 0 when the schedule was made. With CheckParity uTrue: -1 for a byte without odd parity, -2
// for a weak or semi-weak key, the schedule then left unwritten.
int32_t secDESetKey(const unsigned char *key, DesKS *schedule, Boolean CheckParity);

// Blocks as two words: word 0 is bytes 0-3, word 1 bytes 4-7, each little-endian.
// Block1 is one DES block; Block2 the 16 rounds without the initial and final permutations;
// Block3 encrypts E(ks1) D(ks2) E(ks3), or decrypts D(ks3) E(ks2) D(ks1).
void secDESBlock1(uint32_t *data, DesKS ks, int32_t enc);
void secDESBlock2(uint32_t *data, DesKS ks, int32_t enc);
void secDESBlock3(uint32_t *data, DesKS ks1, DesKS ks2, DesKS ks3, int32_t enc);

// CBC over a buffer. Encryption zero-fills a partial last block (the output is inLen rounded
// up to 8); decryption takes a whole number of blocks. With output null the buffer is
// allocated and belongs to the caller (free). Returns the output, or null on failure.
unsigned char *secDES(const unsigned char *in, int32_t inLen, DesKS schedule, int32_t enc,
                      DesBlock *ivec, unsigned char *output, DesMode mode);
unsigned char *sec3DES(const unsigned char *in, int32_t inLen, DesKS ks1, DesKS ks2, DesKS ks3,
                       int32_t enc, DesBlock *ivec, unsigned char *output, DesMode mode);
