// Conventions shared by every container: the yes/no type, the failure text, the callback types,
// the element types of the reference instances and the small helpers the containers share.
#pragma once

#include <cstddef>
#include <cstdint>

enum Boolean : int32_t { uFalse = 0, uTrue = 1 };

struct GenErrorData {
  uint32_t code;      // reserved
  int32_t index;      // reserved
  char string[1024];  // text of the most recent failure
};

extern GenErrorData errorData;

// Writes the failure text of a container into errorData; a text that does not fit is cut.
// The only writer of errorData.
void genErrorSet(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Called once for every entry or element a container creates, so that its creator can prepare
// the per-entry user pointer. The second argument is the id table itself for the id table, the
// creator's user argument for the keyed id table and the id array.
typedef void (*GenUserPtrNewFn)(void *item, void *second);
// Called after a container has grown, with its capacity before the growth.
typedef void (*GenUserGrowNotifyFn)(void *container, int32_t oldNum);
// Key function: key bytes to a bucket index below maxENum (at least 1).
typedef uint32_t (*GenKeyMethodFn)(const void *key, uint32_t keyLen, uint32_t maxENum);

// Element types of the reference instances. Kept trivially copyable so that they may sit in
// shared memory and be copied as bytes.
struct GenUInt {
  uint32_t mVal;
  GenUInt(uint32_t val = 0) : mVal(val) {}
};

// The text belongs to the list or hash that holds the element; copies share the pointer.
struct GenString {
  char *val;
  GenString() : val(nullptr) {}
  explicit GenString(const char *text);
};

struct GenStr {
  char mVal[256];
  GenStr() : mVal{} {}
  explicit GenStr(const char *text);  // a text of 256 characters or more is cut
};

// Releases what an element owns when the container that owns it destroys it. Elements own
// nothing by default; a GenString owns its text.
template <class T>
inline void genObjRelease(T &) {}
inline void genObjRelease(GenString &s) {
  delete[] s.val;
  s.val = nullptr;
}

// v in decimal, zero-filled to width digits, into out (room for the larger of width and 20
// characters, no NUL written): its length. No printf and no library call, so that hot paths and
// the crash handler can use it.
inline size_t genUtilDecimal(char *out, uint64_t v, size_t width = 1) {
  char rev[20];
  size_t n = 0;
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  size_t len = 0;
  while (len + n < width) out[len++] = '0';
  while (n > 0) out[len++] = rev[--n];
  return len;
}

// The smallest prime not below in (2 below 2); in itself when no prime is found within
// 100,000,000 candidates or the search would pass 32 bits.
uint32_t genUtilGetPrimNum(uint32_t in);

// Hex dump of len bytes in groups of 4, 20 bytes a line, in a static buffer of 2,048
// characters that the next call overwrites.
char *genUtilGetHexDump(const unsigned char *str, uint32_t len, Boolean dispLen);
// The same dump of bytes that stand for len bytes: at most shown of them are read, and the head
// gives len (a copy of the part a dump can show, made to be shown).
char *genUtilGetHexDumpOf(const unsigned char *str, uint32_t shown, uint32_t len, Boolean dispLen);

// Light fold of the key bytes modulo maxENum.
uint32_t genUtilLightKeyFn(const void *key, uint32_t keyLen, uint32_t maxENum);
// The containers' old default key function modulo maxENum.
uint32_t genUtilDefaultKeyFn(const void *key, uint32_t keyLen, uint32_t maxENum);

// List comparison callbacks over GenUInt: equality, and order (src1 below src2).
Boolean genUtilUIntComp(GenUInt *src1, GenUInt *src2);
Boolean genUtilUIntSortFunc(GenUInt *src1, GenUInt *src2);
