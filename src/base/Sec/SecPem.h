// PEM decoding: the bytes that the Base64 body of a PEM text encodes, decrypted first when
// its headers say DES-EDE3-CBC under a pass phrase (the traditional encrypted form).
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// Writes the pass phrase (at most 256 bytes, no terminating zero needed) into buf and its
// length into *len; a length of -1 means that no pass phrase is available.
typedef void (*PemCallBack)(unsigned char *buf, int32_t *len, void *userPtr);

// Where the parts of a PEM text lie in the input.
struct PemInfo {
  const char *start;  // the BEGIN line
  const char *label;
  const char *header;  // the header block, up to and including its blank line
  const char *body;    // the Base64 body
  uint32_t labelLen;
  uint32_t headerLen;
  uint32_t bodyLen;
  const char *algo;  // the algorithm name of the DEK-Info header
  uint32_t algoLen;
  const char *iv;  // the IV text of the DEK-Info header
  Boolean cipher;  // the body is encrypted
};

// One row of the table of decryption algorithms.
struct AlgoInfo {
  const char *bin;  // the algorithm's name
  uint32_t binLen;
  uint8_t algo;
  uint8_t keyLen;
  uint8_t ivLen;
};

// Decodes in (inLen characters) into buf (bufLen bytes) and stores the byte count at
// readLen. callback is asked for the pass phrase of an encrypted text and may be null when
// none is expected; cbUserPtr is handed to it unchanged. Not reentrant.
Boolean secUtilPemDecode(const char *in, uint32_t inLen, unsigned char *buf, uint32_t bufLen,
                         uint32_t *readLen, PemCallBack callback, void *cbUserPtr);
