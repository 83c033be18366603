/*
 * Turns a multipart body into a list of parts with decoded headers, and such a list back into a
 * body. mimeInit allocates everything up front: the boundary engine, two codec contexts, arenas
 * for each part, one Mime result and a scratch buffer for encoding. mimeDecode has the engine
 * split the body, then decodes each part's header into that part's arena; mimeEncode builds or
 * reuses each part's text and lets the engine join them. Decoded results live in the entity and
 * point into the caller's body, so they last until the next mimeDecode or mimeTerm, and only while
 * the body does.
 */
#include "sip/Mime/Mime.h"

#include <cstdlib>
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"

namespace {

// Pointers appear in "%x" texts by their low 32 bits.
unsigned px(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The scratch space of one part. A buffer no larger than the head gives 0 instead of wrapping to a
// huge unsigned value.
uint32_t scratchSize(const MimeEntity *e) {
  return e->mBuffLen > kMimeScratchHead ? e->mBuffLen - kMimeScratchHead : 0;
}

// The table comes zeroed from calloc, so slots not yet filled are null and free ignores them. That
// lets mimeInit give up halfway through its loop.
void releaseArenas(char **arenas, uint32_t n) {
  if (arenas == nullptr) return;
  for (uint32_t i = 0; i < n; ++i) free(arenas[i]);
  free(arenas);
}

// Everything an entity holds, whatever step of its making it reached.
void releaseEntity(MimeEntity *e) {
  if (e->mEmimeEntity != nullptr) emimeTerm(e->mEmimeEntity);
  if (e->mApGlobal != nullptr) apZuvClose(e->mApGlobal);
  if (e->m1stApGlobal != nullptr) apZuvClose(e->m1stApGlobal);
  releaseArenas(e->mBuffArray, e->mMaxPartNum);
  releaseArenas(e->m1stBuffArray, e->mMaxPartNum);
  if (e->mMime != nullptr) {
    // The part array is reached through mMime and must go first.
    free(e->mMime->mPartArray);
    free(e->mMime);
  }
  free(e->mEncBuff);
  e->mEmimeEntity = nullptr;
  e->mApGlobal = e->m1stApGlobal = nullptr;
  e->mBuffArray = e->m1stBuffArray = nullptr;
  e->mMime = nullptr;
  e->mEncBuff = nullptr;
  e->mIsValid = uFalse;
  free(e);
}

// A zeroed buffer of buffLen bytes made an arena with its pointer places.
char *newArena(uint32_t buffLen, bool logAlloc) {
  // A buffer whose arena setup fails is freed here, so the caller has only null to deal with.
  char *a = static_cast<char *>(calloc(buffLen, 1));
  if (a == nullptr) {
    if (logAlloc) ULOG(APP, MIN, "calloc(%d,1) Fail", static_cast<int>(buffLen));
    return nullptr;
  }
  if (genSlistInit(a, buffLen, kMimeArenaPlaces) != uTrue) {
    free(a);
    return nullptr;
  }
  return a;
}

// Both blocks are zeroed, so a new part has null pointers throughout and mimeEncode will build its
// text from mHeader and mBody.
Mime *newMime(uint32_t maxPartNum) {
  Mime *m = static_cast<Mime *>(calloc(1, sizeof(Mime)));
  if (m == nullptr) {
    ULOG(APP, MIN, "calloc(%d,1) Fail", static_cast<int>(sizeof(Mime)));
    return nullptr;
  }
  m->mPartArray =
      static_cast<MimePart *>(calloc(maxPartNum != 0 ? maxPartNum : 1, sizeof(MimePart)));
  if (m->mPartArray == nullptr) {
    ULOG(APP, MIN, "calloc(%d,%d) Fail", static_cast<int>(sizeof(MimePart)),
         static_cast<int>(maxPartNum));
    free(m);
    return nullptr;
  }
  m->mMaxPartNum = maxPartNum;
  m->mPartNum = 0;
  return m;
}

}  // namespace

// Each failing step hands the half-built entity to releaseEntity, which works because calloc left
// the fields not yet reached null. maxPartNum sizes the engine's list, the arena tables and the
// part array alike; mimeDecode relies on these being equal.
MimeEntity *mimeInit(uint32_t maxPartNum, uint32_t buffLen, Boolean doFirstParsing) {
  MimeEntity *e = static_cast<MimeEntity *>(calloc(1, sizeof(MimeEntity)));
  if (e == nullptr) {
    ULOG(APP, MIN, "calloc(%d,1) Fail", static_cast<int>(sizeof(MimeEntity)));
    return nullptr;
  }
  e->mDoFirstParsing = doFirstParsing;
  e->mEmimeEntity = emimeInit(maxPartNum);
  if (e->mEmimeEntity == nullptr || e->mEmimeEntity->mIsValid != uTrue) {
    ULOG(APP, MIN, "emimeInit(%d) Fail\t", static_cast<int>(maxPartNum));
    releaseEntity(e);
    return nullptr;
  }
  e->mApGlobal = apZuvInit(MimeMsg);
  if (e->mApGlobal == nullptr) {
    ULOG(APP, MIN, "bpZuvInit(MIME,uFalse) Fail");
    releaseEntity(e);
    return nullptr;
  }
  e->m1stApGlobal = apZuvInit(MimeMsg1st);
  if (e->m1stApGlobal == nullptr) {
    ULOG(APP, MIN, "apZuvInit(MimeMsg1st,uFalse) Fail");
    releaseEntity(e);
    return nullptr;
  }
  e->mBuffLen = buffLen;
  // The arena tables are released by part count, so it is set before they are filled.
  e->mMaxPartNum = maxPartNum;
  // At least one slot, since a null from calloc for zero elements would be taken for a failure.
  size_t tableNum = maxPartNum != 0 ? maxPartNum : 1;
  e->mBuffArray = static_cast<char **>(calloc(tableNum, sizeof(char *)));
  if (e->mBuffArray == nullptr) {
    ULOG(APP, MIN, "mBuffArray calloc(%d,%d) Fail", static_cast<int>(sizeof(char *)),
         static_cast<int>(maxPartNum));
    releaseEntity(e);
    return nullptr;
  }
  e->m1stBuffArray = static_cast<char **>(calloc(tableNum, sizeof(char *)));
  if (e->m1stBuffArray == nullptr) {
    ULOG(APP, MIN, "m1stBuffArray calloc(%d,%d) Fail", static_cast<int>(sizeof(char *)),
         static_cast<int>(maxPartNum));
    releaseEntity(e);
    return nullptr;
  }
  for (uint32_t i = 0; i < maxPartNum; ++i) {
    e->mBuffArray[i] = newArena(buffLen, true);
    // The second arena is made only when first parsing is on; otherwise its slot stays null and
    // mimeDecode does not touch it.
    if (e->mBuffArray[i] != nullptr && doFirstParsing == uTrue)
      e->m1stBuffArray[i] = newArena(buffLen, false);
    if (e->mBuffArray[i] == nullptr ||
        (doFirstParsing == uTrue && e->m1stBuffArray[i] == nullptr)) {
      ULOG(APP, MIN, "genSlistInit Fail(%x,%d). err(%s)", px(e->mBuffArray[i]),
           static_cast<int>(buffLen), errorData.string);
      releaseEntity(e);
      return nullptr;
    }
  }
  e->mMime = newMime(maxPartNum);
  if (e->mMime == nullptr) {
    releaseEntity(e);
    return nullptr;
  }
  // Widened to 64 bits before multiplying, so the product cannot wrap at 32 bits. The buffer has
  // one area for each part mimeEncode can take.
  uint64_t scratch = static_cast<uint64_t>(scratchSize(e)) * kMimeEncodePartMax;
  e->mEncBuff = static_cast<char *>(calloc(scratch != 0 ? scratch : 1, 1));
  if (e->mEncBuff == nullptr) {
    ULOG(APP, MIN, "calloc(%d,1) Fail", static_cast<int>(scratch));
    releaseEntity(e);
    return nullptr;
  }
  // Set last, because mimeDecode and mimeEncode take this flag as proof that every allocation
  // above succeeded.
  e->mIsValid = uTrue;
  return e;
}

// This also ends the Mime that mimeDecode returned, with its headers, so the caller must not free
// or use that afterwards.
void mimeTerm(MimeEntity *entity) {
  if (entity == nullptr) return;
  releaseEntity(entity);
}

// Returns the entity's own Mime, refilled on each call, or null on failure. One bad part fails the
// whole body.
Mime *mimeDecode(MimeEntity *entity, const char *body, uint32_t bodyLen, const char *boundary,
                 uint32_t boundaryLen) {
  if (entity == nullptr || body == nullptr || bodyLen == 0 || boundary == nullptr ||
      boundaryLen == 0 || entity->mIsValid != uTrue) {
    ULOG(APP, MIN, "invalid null input entity,body,bodyLen,boundary,boundaryLen(%x,%x,%d,%x,%d)",
         px(entity), px(body), static_cast<int>(bodyLen), px(boundary),
         static_cast<int>(boundaryLen));
    return nullptr;
  }
  Mime *mime = entity->mMime;
  // The count is cleared before any work and set again only at the end, so after a failure the
  // Mime shows no parts, although some records may already be overwritten.
  mime->mPartNum = 0;
  EmimeMsg *parts = nullptr;
  uint32_t partNum = 0;
  // The engine was created with the same maxPartNum, so partNum cannot exceed the arenas and part
  // records indexed below.
  if (emimeDecode(entity->mEmimeEntity, boundary, boundaryLen, body, bodyLen, &parts, &partNum) !=
      uTrue) {
    ULOG(APP, MIN, "emimeDecode Fail");
    return nullptr;
  }
  for (uint32_t i = 0; i < partNum; ++i) {
    EmimeMsg *text = &parts[i];
    // The part-header codecs count in 16 bits: a longer part is refused, never cut.
    if (text->mLen > kMimePartLenMax) {
      ULOG(APP, MIN, "part[%d] too long. len(%u) max(%u)", static_cast<int>(i), text->mLen,
           kMimePartLenMax);
      return nullptr;
    }
    uint16_t len = static_cast<uint16_t>(text->mLen);
    MimePart &part = mime->mPartArray[i];

    ApGlb *glb = entity->mApGlobal;
    char *arena = entity->mBuffArray[i];
    // The arena may still hold the header from an earlier decode, so it is reset before being
    // filled again.
    genSlistClean(arena);
    glb->mInStrUsedLen = 0;
    void *rec = nullptr;
    if (apZuvDecode(glb, MimePartHeader_PDU, text->mBuff, len, arena, &rec) != uTrue) {
      ULOG(APP, MIN, "bpZuvDecode Fail err(%d,%s", glb->mErrNo, glb->mErrMsg);
      return nullptr;
    }
    part.mHeader = static_cast<MimePartHeader *>(rec);
    // Keeping the raw text has a consequence for mimeEncode: it copies this text and ignores
    // mHeader and mBody. To send an edited part, set mEmimeMsg to null first.
    part.mEmimeMsg = text;
    // The codec leaves in mInStrUsedLen how many bytes the header took. If a text of 50 bytes has
    // 20 used, the body starts at offset 20 and has 30 bytes, including the CR LF that the engine
    // leaves at the end.
    part.mBody = text->mBuff + glb->mInStrUsedLen;
    part.mBodyLen = text->mLen - glb->mInStrUsedLen;

    // The second pass reads the same text from its start with another header grammar. It has its
    // own context and arena, so the record and the used length of the first pass stay intact.
    if (entity->mDoFirstParsing == uTrue) {
      ApGlb *glb1 = entity->m1stApGlobal;
      char *arena1 = entity->m1stBuffArray[i];
      genSlistClean(arena1);
      glb1->mInStrUsedLen = 0;
      void *rec1 = nullptr;
      if (apZuvDecode(glb1, Mime1stPartHeaderPL_PDU, text->mBuff, len, arena1, &rec1) != uTrue) {
        ULOG(APP, MIN, "bpZuvDecode Fail err(%d,%s", glb1->mErrNo, glb1->mErrMsg);
        return nullptr;
      }
      part.m1stHeader = static_cast<Mime1stPartHeaderPL *>(rec1);
    }
  }
  mime->mPartNum = partNum;
  return mime;
}

// Works in two stages: first each part gets a complete text, then the engine joins them all into
// eBuff.
Boolean mimeEncode(MimeEntity *entity, Mime *mime, const char *boundary, uint32_t boundaryLen,
                   char *eBuff, uint32_t *eMsgLen, uint32_t maxBuffLen) {
  if (entity == nullptr || mime == nullptr || entity->mIsValid != uTrue) {
    ULOG(APP, MIN, "mimeEncode invalid input entity(%x) mime(%x)", px(entity), px(mime));
    return uFalse;
  }
  // The Mime may come from mimeNewAlloc with a larger limit than the local array and the scratch
  // buffer were sized for, so both limits apply.
  uint32_t partMax =
      mime->mMaxPartNum < kMimeEncodePartMax ? mime->mMaxPartNum : kMimeEncodePartMax;
  if (mime->mPartNum > partMax || (mime->mPartNum != 0 && mime->mPartArray == nullptr)) {
    ULOG(APP, MIN, "mimeEncode too many parts(%d) max(%d) array(%x)",
         static_cast<int>(mime->mPartNum), static_cast<int>(partMax), px(mime->mPartArray));
    return uFalse;
  }
  // Every part's text stays under the 16-bit count of the part-header codecs.
  const uint32_t room =
      scratchSize(entity) < kMimePartLenMax ? scratchSize(entity) : kMimePartLenMax;
  EmimeMsg texts[kMimeEncodePartMax];
  for (uint32_t i = 0; i < mime->mPartNum; ++i) {
    const MimePart &part = mime->mPartArray[i];
    if (part.mEmimeMsg != nullptr) {
      if (part.mEmimeMsg->mLen > kMimePartLenMax) {
        ULOG(APP, MIN, "part[%d] too long. len(%u) max(%u)", static_cast<int>(i),
             part.mEmimeMsg->mLen, kMimePartLenMax);
        return uFalse;
      }
      // Only the pointer and length are copied here. The bytes stay where they are, for a decoded
      // part in the received body, so eBuff must not overlap them.
      texts[i] = *part.mEmimeMsg;
      continue;
    }
    if (part.mHeader == nullptr || (part.mBody == nullptr && part.mBodyLen != 0) || room == 0) {
      ULOG(APP, MIN, "invalid mime part elemenet[%d]. header(%x0 msg(%x) body(%x) bodyLen(%d)",
           static_cast<int>(i), px(part.mHeader), px(part.mEmimeMsg), px(part.mBody),
           static_cast<int>(part.mBodyLen));
      return uFalse;
    }
    // Each part needs its own area because the texts are read only after the loop. The step is the
    // full scratch size, not room: with 1000 bytes per part, part 2 starts at 2000.
    char *area = entity->mEncBuff + static_cast<size_t>(i) * scratchSize(entity);
    uint16_t headerLen = 0;
    // room was capped at kMimePartLenMax, so the cast to 16 bits loses nothing.
    if (apZuvEncode(entity->mApGlobal, MimePartHeader_PDU, part.mHeader, &area, &headerLen,
                    static_cast<uint16_t>(room)) != uTrue) {
      ULOG(APP, MIN, "bpZuvEncode PartHeader Fail. err(%d,%s)", entity->mApGlobal->mErrNo,
           entity->mApGlobal->mErrMsg);
      return uFalse;
    }
    // Header and body share the room: with room 1000 and a header of 80, a body of 920 fits and
    // one of 921 is refused.
    uint32_t left = room - headerLen;
    if (left < part.mBodyLen) {
      ULOG(APP, MIN, "Too Long message. buffLen(%d) header(%d) body(%d)", static_cast<int>(left),
           static_cast<int>(headerLen), static_cast<int>(part.mBodyLen));
      return uFalse;
    }
    // An empty body may have a null pointer, which memcpy must not be given. The body goes in as
    // it is, so it has to end in CR LF for the next delimiter to start a line.
    if (part.mBodyLen != 0) memcpy(area + headerLen, part.mBody, part.mBodyLen);
    texts[i].mBuff = area;
    texts[i].mLen = headerLen + part.mBodyLen;
  }
  // boundary, eBuff and eMsgLen were not checked above; emimeEncode refuses them when null or
  // zero.
  if (emimeEncode(entity->mEmimeEntity, boundary, boundaryLen, texts, mime->mPartNum, eBuff,
                  eMsgLen, maxBuffLen) != uTrue) {
    ULOG(APP, MIN, "emimeEncode Fail");
    return uFalse;
  }
  return uTrue;
}

// Only the count is reset. The records keep their old pointers, so a part filled in again by hand
// needs mEmimeMsg cleared, or its old text is encoded.
void mimeClean(Mime *mime) {
  if (mime != nullptr) mime->mPartNum = 0;
}

// The result is tied to no entity, so mimeTerm does not free it; it belongs to the caller.
Mime *mimeNewAlloc(uint32_t maxPartNum) { return newMime(maxPartNum); }

// Any pointer may be null to skip that text. The copies include the NUL, so rel and ver need 28
// bytes each and tim needs 20: 11 for the date, 8 for the time and the NUL.
void libMimeVer(char *rel, char *ver, char *tim) {
  static const char kTim[] = __DATE__ __TIME__;
  static_assert(sizeof(kTim) == 20, "build stamp of 19 characters");
  if (rel != nullptr) memcpy(rel, "this release is for testing", 28);
  if (ver != nullptr) memcpy(ver, "this version is for testing", 28);
  if (tim != nullptr) memcpy(tim, kTim, sizeof(kTim));
}
