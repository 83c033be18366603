/*
 * Compiles every member of the GenUInt array once, matching the header's extern template.
 */
#include "base/Gen/GenArray.h"

template class GenArray<GenUInt>;
