// The MIME interface: a multipart body split into parts whose header blocks are decoded by the
// part-header grammar (and, when asked, by the first-pass grammar), and parts joined back into a
// multipart body. One entity owns its boundary engine, both codec handles, one arena per part
// and grammar, the scratch areas of encoding and its result object; decoding and encoding
// allocate nothing.
//
// A decode copies nothing: part texts and bodies point into the caller's body and the header
// records into the entity's arenas, valid until the next mimeDecode on the entity and as long
// as the caller keeps the body. Parts longer than 65,535 bytes are refused (the part-header
// codecs count in 16 bits).
#pragma once

#include <cstdint>

#include "sip/Ap/ApGlb.h"
#include "sip/Mime/Emime.h"
#include "sip/Mime/MimeMsg.h"
#include "sip/Mime/MimeMsg1st.h"

constexpr uint32_t kMimeArenaPlaces = 128;  // pointer places of each arena
constexpr uint32_t kMimeEncodePartMax = 8;  // parts mimeEncode joins at most
constexpr uint32_t kMimePartLenMax = 0xFFFF;
constexpr uint32_t kMimeScratchHead = 40;  // an encode scratch area holds mBuffLen - 40 bytes

struct MimePart {
  uint8_t mBitMask;                 // the caller's; the library neither sets nor reads it
  MimePartHeader *mHeader;          // decoded header block, or the record to encode
  Mime1stPartHeaderPL *m1stHeader;  // first-pass record, when first parsing is on
  char *mBody;                      // the part's content
  uint32_t mBodyLen;
  EmimeMsg *mEmimeMsg;  // the whole part text; when set, mimeEncode copies it unchanged
};

struct Mime {
  uint32_t mMaxPartNum;
  MimePart *mPartArray;
  uint32_t mPartNum;
};

struct MimeEntity {
  EmimeEntity *mEmimeEntity;
  ApGlb *m1stApGlobal;   // first-pass grammar
  ApGlb *mApGlobal;      // part-header grammar
  Mime *mMime;           // returned by every successful mimeDecode
  char **mBuffArray;     // one arena per part for the part-header records
  char **m1stBuffArray;  // one arena per part for the first-pass records (first parsing on)
  uint32_t mBuffLen;
  uint32_t mMaxPartNum;
  Boolean mIsValid;
  Boolean mDoFirstParsing;
  char *mEncBuff;  // kMimeEncodePartMax scratch areas of mBuffLen - 40 bytes, apart from arenas
};

static_assert(sizeof(MimePart) == 48 && sizeof(Mime) == 24, "part and part list");

MimeEntity *mimeInit(uint32_t maxPartNum, uint32_t buffLen, Boolean doFirstParsing);
// Releases everything the entity holds, the entity record included.
void mimeTerm(MimeEntity *entity);
Mime *mimeDecode(MimeEntity *entity, const char *body, uint32_t bodyLen, const char *boundary,
                 uint32_t boundaryLen);
Boolean mimeEncode(MimeEntity *entity, Mime *mime, const char *boundary, uint32_t boundaryLen,
                   char *eBuff, uint32_t *eMsgLen, uint32_t maxBuffLen);
void mimeClean(Mime *mime);
// A new empty Mime; the caller releases it with free(mime->mPartArray) and free(mime).
Mime *mimeNewAlloc(uint32_t maxPartNum);
// Release, version and build texts into caller buffers of 28, 28 and 20 bytes.
void libMimeVer(char *rel, char *ver, char *tim);
