// HTTP digest values (RFC 2617, with the AKA forms of RFC 3310): HA1, HA2 and the response.
// Every text input is a counted string; a null pointer with length 0 is an empty value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

enum SecDigestAlgo : int32_t {
  secDigestAlgo_MD5 = 1,
  secDigestAlgo_MD5_SESS = 2,
  secDigestAlgo_AKAv1_MD5 = 3,
  secDigestAlgo_AKAv1_MD5_SESS = 4,
};

enum SecDigestQoP : int32_t {
  secDigestQoP_none = 1,  // the credentials carry no qop
  secDigestQoP_auth = 2,
  secDigestQoP_auth_int = 3,
};

typedef unsigned char SecDigestHash[16];
typedef char SecDigestHashHex[33];

struct SecDigestCalHA1_IN {
  SecDigestAlgo algo;
  const char *userName;
  uint32_t userNameLen;
  const char *realm;
  uint32_t realmLen;
  const char *passwd;  // for the AKAv1 algorithms the 8 binary bytes of RES
  uint32_t passwdLen;
  const char *nonce;  // nonce and cnonce are read by the -sess algorithms only
  uint32_t nonceLen;
  const char *cnonce;
  uint32_t cnonceLen;
};

struct SecDigestCalHA2_IN {
  SecDigestAlgo algo;  // logged only
  SecDigestQoP qop;
  const char *method;
  uint32_t methodLen;
  const char *uri;
  uint32_t uriLen;
  const char *body;  // read for auth-int only
  uint32_t bodyLen;
};

struct SecDigestCal_IN {
  SecDigestAlgo algo;  // logged only
  SecDigestQoP qop;
  SecDigestHashHex ha1;
  SecDigestHashHex ha2;
  const char *nonce;
  uint32_t nonceLen;
  char nonceCnt[9];  // 8 characters as the client sent them
  const char *cnonce;
  uint32_t cnonceLen;
};

void secDigestCvtHex(const unsigned char *hash, char *hex, Boolean toCapital);
const char *secDigestAlgo2Str(SecDigestAlgo algo);
const char *secDigestQoP2Str(SecDigestQoP qop);
Boolean secDigestCalHA1(const SecDigestCalHA1_IN *in, char *out);
Boolean secDigestCalHA2(const SecDigestCalHA2_IN *in, char *out);
Boolean secDigestCal(const SecDigestCal_IN *in, char *out);
// Whether n bytes are equal; every byte is looked at, so the time tells nothing of where the
// first difference lies.
Boolean secMemEqual(const void *a, const void *b, size_t n);
// Whether a received response text equals the expected one (each read within max bytes),
// taking the same time whatever prefix of them matches.
Boolean secDigestRspEqual(const char *expected, const char *received, size_t max);
