// The three algorithm types of digest authentication side by side: the vector's SipDigestAlg,
// the DigestAlg of a challenge or credentials, and the SecDigestAlgo the hashing takes.
#pragma once

#include "base/Sec/SecDigest.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"

// The algorithm a challenge names for a vector, and its credentials must name back. MD5, the
// operator's MD5 variant (MD5 on the wire) and anything unknown read as MD5.
inline DigestAlg sipDigestAlgOnWire(SipDigestAlg alg) {
  switch (alg) {
    case sipDigestAlg_MD5_sess:
      return digestAlg_MD5_sess;
    case sipDigestAlg_AKAv1_MD5:
      return digestAlg_AKAv1_MD5;
    case sipDigestAlg_AKAv1_MD5_sess:
      return digestAlg_AKAv1_MD5_sess;
    default:
      return digestAlg_MD5;
  }
}

// The hashing algorithm for a digest header's algorithm; anything else hashes as MD5.
inline SecDigestAlgo sipSecDigestAlgo(DigestAlg alg) {
  switch (alg) {
    case digestAlg_MD5_sess:
      return secDigestAlgo_MD5_SESS;
    case digestAlg_AKAv1_MD5:
      return secDigestAlgo_AKAv1_MD5;
    case digestAlg_AKAv1_MD5_sess:
      return secDigestAlgo_AKAv1_MD5_SESS;
    default:
      return secDigestAlgo_MD5;
  }
}
