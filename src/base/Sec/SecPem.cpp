/*
 * Decodes one PEM block into binary, decrypting it when its header says so. The text is first
 * split into pointers to label, header, algorithm, IV and body, and the body is then decoded from
 * Base64 line by line. A plain body goes directly to the caller's buffer. An encrypted one goes to
 * a static work area, after which a callback supplies the pass phrase, a key is derived from it
 * and triple DES writes the result to the caller's buffer. Pass phrase and work area are shared,
 * so two encrypted decodes must not overlap.
 */
#include "base/Sec/SecPem.h"

#include <cstdint>
#include <cstring>

#include "base/Sec/SecBase64.h"
#include "base/Sec/SecDES.h"
#include "base/Sec/SecMD5.h"
#include "base/Util/ULog.h"

namespace {

constexpr char kBegin[] = "-----BEGIN ";
constexpr char kBar[] = "-----";
constexpr char kSecPemEnd[] = "-----END ";
constexpr char kBlank[] = "\n\n";
constexpr char kProcType[] = "Proc-Type: 4,ENCRYPTED";
constexpr char kDekInfo[] = "DEK-Info: ";
constexpr char kComma[] = ",";

constexpr uint32_t kPassMax = 256;
constexpr uint32_t kWorkSize = 4096;
constexpr uint32_t kLineChars = 64;

// The 12 is the length of the name and bounds the comparison with the DEK-Info text.
const AlgoInfo kAlgos[] = {{"DES-EDE3-CBC", 12, 1, 24, 8}};

unsigned char sPass[kPassMax];
int32_t sPassLen = -1;  // the callback sets it on every call
unsigned char sWork[kWorkSize];

// Leaves out the terminator of the literal, so the five dashes of kBar count as 5 and not 6.
template <size_t N>
constexpr uint32_t lenOf(const char (&)[N]) {
  return N - 1;
}

// Plain left-to-right scan: a differing character drops the count of matched pattern
// characters to zero and is not tried again as the first one. Returns the position just
// after the pattern, or null.
const char *search(const char *p, const char *end, const char *pat, uint32_t patLen) {
  // m survives from one character to the next, so a pattern is found wherever it starts, as long
  // as no partial match runs into it.
  uint32_t m = 0;
  for (; p < end; ++p) {
    if (*p == pat[m]) {
      if (++m == patLen) return p + 1;
    } else {
      m = 0;
    }
  }
  return nullptr;
}

// Fills info with pointers into the caller's text and copies nothing, so the text must outlive
// info. The searches run in order, each starting where an earlier one ended, so a field is not
// looked for before its place. On failure info may be partly filled and is not to be used.
Boolean searchPemInfo(const char *in, uint32_t inLen, PemInfo *info) {
  const char *end = in + inLen;
  memset(info, 0, sizeof(*info));
  const char *p = search(in, end, kBegin, lenOf(kBegin));
  if (p == nullptr) {
    ULOG(APP, CRIT, "searchPemInfo : begin(%sBEGIN) search fail", kBar);
    return uFalse;
  }
  info->start = p - lenOf(kBegin);
  info->label = p;
  const char *q = search(p, end, kBar, lenOf(kBar));
  if (q == nullptr) {
    ULOG(APP, CRIT, "searchPemInfo : start bar(%s) search fail", kBar);
    return uFalse;
  }
  // q stands behind the closing bar, so the bar's length is taken off again. For "-----BEGIN RSA
  // PRIVATE KEY-----" the label is the 15 characters between BEGIN and the bar.
  info->labelLen = uint32_t(q - lenOf(kBar) - p);
  while (q < end && (*q == ' ' || *q == '\n')) ++q;
  const char *content = q;
  const char *afterEnd = search(content, end, kSecPemEnd, lenOf(kSecPemEnd));
  if (afterEnd == nullptr) {
    ULOG(APP, CRIT, "searchPemInfo : end(%sEND) search fiail", kBar);
    return uFalse;
  }
  const char *contentEnd = afterEnd - lenOf(kSecPemEnd);
  if (search(afterEnd, end, kBar, lenOf(kBar)) == nullptr) {
    ULOG(APP, CRIT, "searchPemInfo : end bar(%s) search fail", kBar);
    return uFalse;
  }

  // An empty line separates a header from the body, so its absence means there is no header and
  // the content is plain Base64. The search stops at the END mark and cannot pick up an empty line
  // after the block.
  const char *blank = search(content, contentEnd, kBlank, lenOf(kBlank));
  if (blank == nullptr) {
    ULOG(APP, DEB3, "searchPemInfo : Need Only Base64 Decoding");
    info->body = content;
    info->bodyLen = uint32_t(contentEnd - content);
    info->cipher = uFalse;
    return uTrue;
  }
  info->header = content;
  info->headerLen = uint32_t(blank - content);
  info->body = blank;
  info->bodyLen = uint32_t(contentEnd - blank);

  const char *h = search(content, blank, kProcType, lenOf(kProcType));
  if (h == nullptr) {
    ULOG(APP, CRIT, "searchPemInfo : (Proc-Type: ) search fail");
    return uFalse;
  }
  while (h < blank && (*h == ' ' || *h == '\n')) ++h;
  const char *algo = search(h, blank, kDekInfo, lenOf(kDekInfo));
  if (algo == nullptr) {
    ULOG(APP, CRIT, "searchPemInfo : (DEK-Info: ) search fail");
    return uFalse;
  }
  const char *iv = search(algo, blank, kComma, lenOf(kComma));
  if (iv == nullptr) {
    ULOG(APP, CRIT, "searchPemInfo : Algo(,)IV search fail");
    return uFalse;
  }
  info->algo = algo;
  // iv points just after the comma, so one more character comes off: "DES-EDE3-CBC," gives 12.
  info->algoLen = uint32_t(iv - 1 - algo);
  info->iv = iv;
  info->cipher = uTrue;
  ULOG(APP, DEB3, "searchPemInfo : Need Encryption Operation");
  return uTrue;
}

// Returns -1 for anything that is not a hex digit, which lets parseIv tell a bad character from
// the value 0.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IV is exactly 16 hex digits closing its line; the header block that holds it ends in
// a blank line, so the character after the digits lies inside the block.
bool parseIv(const PemInfo &info, unsigned char iv[8]) {
  const char *blockEnd = info.header + info.headerLen;
  // 16 digits and the line end make 17 characters; testing this first keeps the reads below inside
  // the header block.
  if (blockEnd - info.iv < 17) return false;
  for (int i = 0; i < 8; ++i) {
    int hi = hexValue(info.iv[2 * i]), lo = hexValue(info.iv[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    iv[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return info.iv[16] == '\n' || info.iv[16] == '\r';
}

// A volatile store the compiler keeps even though the buffer is not read again.
void wipe(void *p, size_t n) {
  // Takes a plain address and size, so it serves keys, schedules and hash states alike.
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n-- > 0) *v++ = 0;
}

void logDecryptFail(uint32_t len, const unsigned char iv[8], const AlgoInfo &row) {
  ULOG(APP, CRIT, "secUtilPemDecode : decrypt fail");
  ULOG(APP, DEB2, "decrypt Info : in 0x%d, len %d", (int)(uintptr_t)sWork, (int)len);
  ULOG(APP, DEB3, "iv : %s", genUtilGetHexDump(iv, 8, uFalse));
  ULOG(APP, DEB3, "algoInfo : binadd, binLen, algo, key, iv");
  ULOG(APP, DEB3, "%s",
       genUtilGetHexDump(reinterpret_cast<const unsigned char *>(&row), sizeof(row), uFalse));
}

// Key: MD5(pass, IV) then MD5(that digest, pass, IV) for bytes 17 to 24, as the traditional
// encrypted form derives it. The pass phrase is cleared here whatever follows.
Boolean pemDecrypt(const PemInfo &info, const AlgoInfo &row, uint32_t len, unsigned char *buf,
                   uint32_t *readLen) {
  // Starts as zeros because the failure log prints the IV even on the path that leaves before
  // parseIv has run.
  unsigned char iv[8] = {};
  unsigned char key[24];
  DesKS ks[3];
  Boolean ok = uFalse;
  if (readLen == nullptr) {
    ULOG(APP, MIN, "pemDecrypt : null input");
    wipe(sPass, sizeof(sPass));
    logDecryptFail(len, iv, row);
    return uFalse;
  }
  if (!parseIv(info, iv)) {
    ULOG(APP, CRIT, "pemDecrypt : iv must be 16 hex digits");
    wipe(sPass, sizeof(sPass));
    logDecryptFail(len, iv, row);
    return uFalse;
  }
  {
    unsigned char d[16];
    MD5_CTX c;
    // One MD5 gives 16 bytes and three DES keys need 24. The second hash therefore starts with the
    // first digest, and only its first 8 bytes are used. The raw IV bytes are hashed, not their
    // hex digits.
    secMD5Init(&c);
    secMD5Update(&c, sPass, uint32_t(sPassLen));
    secMD5Update(&c, iv, 8);
    secMD5Final(d, &c);
    memcpy(key, d, 16);
    secMD5Init(&c);
    secMD5Update(&c, d, 16);
    secMD5Update(&c, sPass, uint32_t(sPassLen));
    secMD5Update(&c, iv, 8);
    secMD5Final(d, &c);
    memcpy(key + 16, d, 8);
    wipe(d, sizeof(d));
    wipe(&c, sizeof(c));
    // The pass phrase is not needed beyond this point, so it is cleared before any of the later
    // steps can fail.
    wipe(sPass, sizeof(sPass));
  }
  static const char *const kSetFail[3] = {"pemDecrypt  : k1 des key set fail",
                                          "pemDecrypt : k2 des key set fail",
                                          "pemDecrypt : k3 des key set fail"};
  for (int i = 0; i < 3; ++i) {
    DesBlock *part = reinterpret_cast<DesBlock *>(key + 8 * i);
    // Derived bytes have arbitrary low bits, which are set to odd parity here. The key is then
    // loaded without parity and weak-key checks, because a derived key has to be used as it comes
    // out.
    secDESetParity(part);
    if (secDESetKey(*part, &ks[i], uFalse) != 0) {
      ULOG(APP, CRIT, "%s", kSetFail[i]);
      goto done;
    }
  }
  {
    DesBlock chain;
    // DES_EDE_CBC writes the last chaining value back into the IV it is given. Working on a copy
    // keeps iv unchanged for the failure log.
    memcpy(chain, iv, 8);
    if (sec3DES(sWork, int32_t(len), ks[0], ks[1], ks[2], 0, &chain, buf, DES_EDE_CBC) == nullptr) {
      ULOG(APP, CRIT, "pemDecrypt : sec3DES decrypt fail");
      goto done;
    }
  }
  {
    // PKCS #5 padding: 1 to 8 bytes, each holding the count. Anything else is most often a
    // wrong pass phrase and must not pass for key material.
    unsigned int pad = buf[len - 1];
    // With len 16 and a last byte of 5, bytes 11 to 15 must all be 5, and readLen becomes 11. The
    // bound pad <= len keeps the loop from reading before the buffer.
    bool padOk = pad >= 1 && pad <= 8 && pad <= len;
    for (unsigned int i = 1; padOk && i <= pad; ++i) padOk = buf[len - i] == pad;
    if (!padOk) {
      ULOG(APP, CRIT, "pemDecrypt : padding check fail");
      goto done;
    }
    *readLen = len - pad;
    ok = uTrue;
  }
// Success and failure both pass here, so key and schedules are cleared either way. The blocks
// above close before this label because a goto may not jump into the scope of an initialised
// variable.
done:
  wipe(key, sizeof(key));
  wipe(ks, sizeof(ks));
  if (ok != uTrue) logDecryptFail(len, iv, row);
  return ok;
}

}  // namespace

Boolean secUtilPemDecode(const char *in, uint32_t inLen, unsigned char *buf, uint32_t bufLen,
                         uint32_t *readLen, PemCallBack callback, void *cbUserPtr) {
  if (in == nullptr || buf == nullptr) {
    ULOG(APP, CRIT, "secUtilPemDecode : null input");
    return uFalse;
  }
  PemInfo info;
  if (searchPemInfo(in, inLen, &info) != uTrue) {
    ULOG(APP, CRIT, "secUtilPemDecode : searchPemInfo fail");
    return uFalse;
  }

  const char *body = info.body;
  const char *bodyEnd = info.body + info.bodyLen;
  while (body < bodyEnd && (*body == '\n' || *body == ' ' || *body == '\r')) ++body;
  uint32_t bodyLen = uint32_t(bodyEnd - body);
  unsigned char *target = info.cipher == uTrue ? sWork : buf;
  // Four characters give three bytes. Line ends are counted as well, so a long body can be
  // estimated slightly above its real size.
  uint32_t estimate = bodyLen / 4 * 3;
  // Applies to encrypted input too: decryption writes whole blocks to buf, so it needs room for
  // the padding that readLen later leaves out.
  if (estimate > bufLen) {
    ULOG(APP, MIN, "secUtilPemDecode : buffer short ( %d > %d)", (int)estimate, (int)bufLen);
    return uFalse;
  }
  // The cipher text is decoded into the work area first, so it must fit there as well.
  if (info.cipher == uTrue && estimate > kWorkSize) {
    ULOG(APP, MIN, "secUtilPemDecode : work area short ( %d > %d)", (int)estimate, (int)kWorkSize);
    return uFalse;
  }
  uint32_t room = info.cipher == uTrue ? kWorkSize : bufLen;

  uint32_t outLen = 0;
  for (uint32_t pos = 0; pos < bodyLen;) {
    // Lines are cut by count, 64 characters each, with a shorter rest as the last one. For 64
    // characters, CR LF and 20 more, the first pass moves pos to 66 and the second decodes the
    // remaining 20.
    uint32_t lineLen = bodyLen - pos < kLineChars ? bodyLen - pos : kLineChars;
    uint32_t n = 0;
    if (secUtilBase64DecodeN(body + pos, lineLen, target + outLen, room - outLen, &n) != uTrue) {
      ULOG(APP, CRIT, "secUtilPemDecode : base64 Decode fail");
      return uFalse;
    }
    outLen += n;
    uint32_t skip = 0;
    // Skips the line ends after a full line, whether LF or CR LF. The test against bodyLen comes
    // first so that nothing behind the body is read.
    while (pos + kLineChars + skip < bodyLen &&
           (body[pos + kLineChars + skip] == '\r' || body[pos + kLineChars + skip] == '\n'))
      ++skip;
    pos += kLineChars + skip;
  }

  // A plain body is finished here, without the callback ever being called.
  if (info.cipher != uTrue) {
    if (readLen == nullptr) return uFalse;
    *readLen = outLen;
    return uTrue;
  }

  if (callback == nullptr) {
    ULOG(APP, CRIT, "secUtilPemDecode : need callback fn");
    return uFalse;
  }
  // The callback writes the pass phrase into sPass, which has room for 256 bytes, and its length
  // into sPassLen. Failure is told by the length -1 alone.
  callback(sPass, &sPassLen, cbUserPtr);
  if (sPassLen == -1) {
    ULOG(APP, CRIT, "secUtilPemDecode : callback fail");
    wipe(sPass, sizeof(sPass));
    return uFalse;
  }
  // The length must be checked before pemDecrypt casts it to unsigned and hashes that many bytes
  // of sPass. A length of 0 is allowed.
  if (sPassLen < 0 || uint32_t(sPassLen) > kPassMax) {
    ULOG(APP, CRIT, "secUtilPemDecode : callback pass phrase length(%d) out of 0..%u", sPassLen,
         kPassMax);
    wipe(sPass, sizeof(sPass));
    return uFalse;
  }
  const AlgoInfo &row = kAlgos[0];
  // The length test comes first so that memcmp does not read beyond the algorithm name.
  if (info.algoLen < row.binLen || memcmp(info.algo, row.bin, row.binLen) != 0) {
    ULOG(APP, CRIT, "secUtilPemDecode : algorithm search fail");
    ULOG(
        APP, DEB3, "%s",
        genUtilGetHexDump(reinterpret_cast<const unsigned char *>(info.algo), info.algoLen, uTrue));
    // Once the callback has run, each way out has to clear sPass; after this point pemDecrypt
    // takes over that duty.
    wipe(sPass, sizeof(sPass));
    return uFalse;
  }
  return pemDecrypt(info, row, outLen, buf, readLen);
}
