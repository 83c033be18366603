// The dialog layer's utility module: dialog ids, the key of a message, the URI string helpers,
// the usage bindings of a record, and the text forms of the dialog records for log lines.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipMsgType.h"
#include "sip/SipDlg/SipDlgType.h"

// Ids. Bits 32-47 come from the project clock, so tests can fix them.
SipDlgId sipDlgUtilMakeDlgId(unsigned char clusterId, uint32_t id, unsigned char instId);
uint32_t sipDlgUtilGetUID(SipDlgId dlgId);
unsigned char sipDlgUtilGetInstId(SipDlgId dlgId);
unsigned char sipDlgUtilGetClustId(SipDlgId dlgId);

// The key of a message as this node sees it: isSend uTrue when this node sends it.
SipRtn sipDlgUtilGetDlgKey(SipMsgId msgId, SipDlgKey *key, Boolean isSend);

// The text of a URI as sipMsgEncodeSipUri writes it, in a static buffer valid until the next
// call; empty when it cannot be written.
const char *sipDlgUtilMakeStr(SipUri *uri);
// The first uriNum entries joined by "," into buff, cut at buffLen.
SipRtn sipDlgUtilMakeStr(uint32_t uriNum, const SipDlgURI *pURI, char *buff, uint32_t buffLen);
// Splits string at commas into uriNum entries of pURI (room for buffNum); the last entry takes
// the rest, commas included.
SipRtn sipDlgUtilDelimitURI(const char *string, uint32_t uriNum, SipDlgURI *pURI, uint32_t buffNum);

// A Retry-After of that many seconds added to a response (none when 0); a failure is logged
// under fn and the response goes without it.
void sipDlgUtilAddRetryAfter(SipMsgId rsp, uint32_t seconds, const char *fn);

// A usage's binding, read or written without replication.
void sipDlgGetUsageInfo(SipDlgCTX *pDLG, SipDlgUsage usage, Boolean *pBind, void **ppUsageInfo);
void sipDlgSetUsageInfo(SipDlgCTX *pDLG, SipDlgUsage usage, Boolean bind, void *usageInfo);

// Enumerator names; "unknown(%u)" outside the enumeration.
const char *STR_SipDlgUsage(SipDlgUsage usage);
const char *STR_SipDlgState(SipDlgState state);
const char *STR_SipDlgType(SipDlgType type);

// Record printers: into buff (cut at buffLen) or, when buff is null or buffLen 0, into a static
// buffer of their own that stays valid until the next call. Texts of a record are read within
// their fields and counts within their arrays, whoever wrote the record.
const char *STR_SipDlgKey(const SipDlgKey *key, char *buff, uint32_t buffLen);
const char *STR_SipDlgCTX(const SipDlgCTX *pCTX, char *buff, uint32_t buffLen);
// The secret (password, HA1, XRES or expected response) is printed as "****".
const char *STR_SipDlgAuthInfo(const SipDlgAuthInfo *pAV, char *buff, uint32_t buffLen);

// From and To as a dialog keeps them and writes them. sipDlgUtilNameAddr reads a From or To
// value as written (len octets) into out: with a display name (quoted or tokens) the name-addr
// as written, the name, the space the peer put before "<" and the <URI> with every URI
// parameter; without one the URI alone, its parameters with it. The header's own parameters
// (the tag and others) are left out: an addr-spec has no URI parameters, what follows its ';' is
// the header's. A fold or tab is a space. The display name is left out when the whole does not
// fit outLen (with its NUL); false when the URI alone does not either or the value does not
// read. sipDlgUtilWriteNameAddr writes a kept value with its tag (none when empty) as a From or
// To value: a URI kept without <> gets them, so that its parameters stay the URI's.
bool sipDlgUtilNameAddr(const char *value, size_t len, char *out, size_t outLen);
void sipDlgUtilWriteNameAddr(const char *kept, const char *tag, char *out, size_t outLen);

// Copies the text of a fixed field of srcSize bytes into dst of dstSize bytes, cut to
// dstSize - 1 characters and NUL-terminated; a null src gives the empty text.
void sipDlgUtilCopyField(char *dst, uint32_t dstSize, const char *src, uint32_t srcSize);
