// MD5 message digest (RFC 1321): incremental state and a one-shot digest.
#pragma once

#include <cstdint>

struct MD5state_st {
  uint32_t A, B, C, D;  // chaining values
  uint32_t Nl, Nh;      // message length in bits, low and high word
  uint32_t data[16];    // pending bytes of the current block, little-endian words
  int32_t num;          // bytes pending in data (0 to 63)
};
typedef MD5state_st MD5_CTX;

void secMD5Init(MD5_CTX *c);
void secMD5Update(MD5_CTX *c, const void *data_, uint32_t len);
// Output first, state second. The state must be initialised again before reuse.
void secMD5Final(unsigned char *md, MD5_CTX *c);
// Digest of one buffer into md, or into a module buffer (overwritten by the next such call)
// when md is null.
unsigned char *secMD5(const unsigned char *data, uint32_t data_len, unsigned char *md);
