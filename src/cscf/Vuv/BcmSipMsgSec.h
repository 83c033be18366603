// The security-agreement headers of a message held by the message model: Security-Client,
// Security-Server and Security-Verify read into one mechanism name and one merged parameter
// set, written as one mechanism, and the builder and comparers of names and parameter sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/Vuv/BcmSipAbnf.h"
#include "sip/SipCom/SipMsgType.h"

// Where a reader leaves the text of a mechanism name it does not know; overwritten by the next
// read of any of the three headers.
constexpr size_t kBcmSecOtherNameLen = 128;

// The first value of the header into *pName and, for an ipsec-3gpp mechanism, its entries
// merged into *pParm (a later entry wins). uTrue only when the last mechanism examined is
// ipsec-3gpp with at least one parameter; a name the codec does not know stops the walk.
Boolean bcmSipMsgGetSecurityClient(SipMsgId msgId, BCM_SecMechanismName *pName,
                                   BCM_SecMechParm *pParm);
Boolean bcmSipMsgGetSecurityServer(SipMsgId msgId, BCM_SecMechanismName *pName,
                                   BCM_SecMechParm *pParm);
Boolean bcmSipMsgGetSecurityVerify(SipMsgId msgId, BCM_SecMechanismName *pName,
                                   BCM_SecMechParm *pParm);

// One known mechanism with its parameters as the new first value of the header; "tls" is
// accepted and not written.
Boolean bcmSipMsgSetSecurityClient(SipMsgId msgId, const BCM_SecMechanismName *pName,
                                   const BCM_SecMechParm *pParm);
Boolean bcmSipMsgSetSecurityServer(SipMsgId msgId, const BCM_SecMechanismName *pName,
                                   const BCM_SecMechParm *pParm);
Boolean bcmSipMsgSetSecurityVerify(SipMsgId msgId, const BCM_SecMechanismName *pName,
                                   const BCM_SecMechParm *pParm);

// A parameter set of the members whose bits are set in bit_mask; q may be null without its bit.
void bcmSetSecMechParm(BCM_SecMechParm *pParm, uint32_t bit_mask, const char *q, int32_t alg,
                       int32_t prot, int32_t mod, int32_t ealg, uint32_t spi_c, uint32_t spi_s,
                       uint32_t port_c, uint32_t port_s);

// uTrue when both are the same known name.
Boolean bcmCmpSecMechanismName(const BCM_SecMechanismName *pName1,
                               const BCM_SecMechanismName *pName2);
// uTrue when both sets have the same presence bits and equal present members (q values as
// numbers).
Boolean bcmCmpSecMechParm(const BCM_SecMechParm *pParm1, const BCM_SecMechParm *pParm2);

// The text of a known name into buffer (at most max_size bytes with the NUL); its length, 0 for
// an enumerator outside the names.
uint32_t bcmSipMsgSetSecMechanismBasicName(BCM_SecMechBasicName name, char *buffer,
                                           uint32_t max_size);
// The parameter text ("; ealg=..." and the present members) into buffer; its length.
uint32_t bcmSipMsgSetSecMechParm(const BCM_SecMechParm *pParm, char *buffer, uint32_t max_size);
