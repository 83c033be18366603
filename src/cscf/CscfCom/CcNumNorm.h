// Telephone numbers between their global form (a plus sign, the country code and the national
// number) and the local form dialled in the served network, by row 1 of the numbering plan
// (built-in codes "82", "0", "00", "*" when the row is missing). Both read only the user part
// and the domain of iAddr: a number with a domain, an empty one or one with nothing left after
// its separators are dropped is not converted. They write the user part of oAddr (and, for a
// number of the own country made local, its phone-context), never its domain; a result that
// would not fit the user part leaves oAddr untouched. 1 when oAddr's user part now differs from
// iAddr's, else 0.
#pragma once

#include "cscf/CscfCom/CscfComType.h"

int ccNumberNormalize_Global2Local(T_addrInfo *oAddr, T_addrInfo *iAddr);
int ccNumberNormalize_Local2Global(T_addrInfo *oAddr, T_addrInfo *iAddr);
