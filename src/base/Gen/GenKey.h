// Key functions that map a key to a bucket, the hashes they are built on, and one-shot MD5 and
// SHA-1. Every process that attaches a shared hash table must compute the same bucket, so all
// of these are bit-exact and independent of the machine's byte order.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// How a table names its key function.
enum GenKeyMethodChoice : int32_t {
  genKeyMethodChoiceUnDetermined = 0,    // the table picks one from key length and buckets
  genKeyMethodChoiceLightKey = 1,        // genKeyFnLight
  genKeyMethodChoiceDefBelow16Byte = 2,  // genKeyFnDefBelow16Byte
  genKeyMethodChoiceDefOver16Byte = 3,   // genKeyFnDefOver16Byte
};

// MD5 working state.
struct GenMD5state_st {
  uint32_t A, B, C, D;
  uint32_t Nl, Nh;  // message length in bits, low and high word
  uint32_t data[16];
  int32_t num;  // bytes pending in data
};

// SHA-1 working state.
struct GenSHAstate_st {
  uint32_t h0, h1, h2, h3, h4;
  uint32_t Nl, Nh;
  uint32_t data[16];
  int32_t num;
};

// Key functions (GenKeyMethodFn): key bytes to a bucket index below maxENum.
uint32_t genKeyFnLight(const void *key, uint32_t keyLen, uint32_t maxENum);
uint32_t genKeyFnDefBelow16Byte(const void *key, uint32_t keyLen, uint32_t maxENum);
uint32_t genKeyFnDefOver16Byte(const void *key, uint32_t keyLen, uint32_t maxENum);
// Not reachable through GenKeyMethodChoice; a table uses them only when handed the function.
uint32_t genKeyFnSHA1(const void *key, uint32_t keyLen, uint32_t maxENum);
uint32_t genKeyFnDefaultOld(const void *key, uint32_t keyLen, uint32_t maxENum);

// lookup2 hash of len bytes with an initial value.
uint32_t genEvaHash(const unsigned char *k, uint32_t len, uint32_t initial);
// MurmurHash2, 64-bit results: the 64-bit form and the form for 32-bit machines.
uint64_t MurmurHash64A(const void *key, int32_t len, uint32_t seed);
uint64_t MurmurHash64B(const void *key, int32_t len, uint32_t seed);

// One-shot digests into md (16 or 20 bytes), or, when md is null, into a buffer of the module
// that the next such call overwrites. The result points to the digest.
unsigned char *genMD5(const unsigned char *data, uint32_t data_len, unsigned char *md);
unsigned char *genSHA1(const unsigned char *data, uint32_t data_len, unsigned char *md);
