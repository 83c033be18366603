// AES block cipher for 128, 192 and 256-bit keys and its CBC mode over buffers.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// Encryption schedule as secAESetKey leaves it, or decryption schedule after secAESInvKey;
// nothing in the record tells which. Words hold 4 schedule bytes big-endian.
struct AESKeySchedule {
  union {
    uint32_t mBlock32[60];
    uint8_t mBlock8[240];
  } ks;
  uint32_t mRounds;  // 10, 12 or 14
};
typedef AESKeySchedule AesKS;

typedef unsigned char AesBlock[16];

enum AesKeyLength : int32_t { AES_KEY128 = 0, AES_KEY192 = 1, AES_KEY256 = 2 };

enum AesMode : int32_t {
  AES_CBC = 0,                // the last chaining value is written back into the caller's IV
  AES_CBC_NOT_UPDATE_IV = 1,  // the caller's IV is left as it was
};

Boolean secAESetKey(const unsigned char *key, AESKeySchedule *schedule, AesKeyLength keyLen);
// Turns an encryption schedule into the decryption schedule in place (not reversible).
Boolean secAESInvKey(AESKeySchedule *schedule);
Boolean secAESBlockEncrypt(const unsigned char *in, AESKeySchedule schedule, unsigned char *out);
Boolean secAESBlockDecrypt(const unsigned char *in, AESKeySchedule schedule, unsigned char *out);
// CBC over a buffer. enc non-zero encrypts (a partial last block is zero-filled and the output
// is inLen rounded up to 16); 0 decrypts a whole number of blocks. With out null the output is
// allocated and belongs to the caller (free). Returns the output, or null on failure.
unsigned char *secAES(const unsigned char *in, int32_t inLen, AESKeySchedule schedule, int32_t enc,
                      AesBlock *ivec, unsigned char *out, AesMode mode);
