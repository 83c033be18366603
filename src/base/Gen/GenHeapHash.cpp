/*
 * Instantiates the chained hash tables for both key kinds, first the shared cores and then the
 * pointer and copy tables.
 */
#include "base/Gen/GenHeapHash.h"

// The library's eight instances, compiled once here.
template class GenHeapHashCore<GenHashUKey, GenUInt *>;
template class GenHeapHashCore<GenHashUKey, GenUInt>;
template class GenHeapHashCore<GenHashSKey, GenUInt *>;
template class GenHeapHashCore<GenHashSKey, GenUInt>;
template class GenHeapHashCore<GenHashUKey, GenString *>;
template class GenHeapHashCore<GenHashSKey, GenString *>;
template class GenHeapHashCore<GenHashUKey, GenStr>;
template class GenHeapHashCore<GenHashSKey, GenStr>;
// Explicitly instantiating a derived table leaves out base members it does not use, so each core
// needs its own line above.
template class GenPHash<GenUInt, GenHashUKey>;
template class GenOHash<GenUInt, GenHashUKey>;
template class GenPHash<GenUInt, GenHashSKey>;
template class GenOHash<GenUInt, GenHashSKey>;
// GenString is instantiated only for pointer tables, GenStr only for copying ones.
template class GenPHash<GenString, GenHashUKey>;
template class GenPHash<GenString, GenHashSKey>;
template class GenOHash<GenStr, GenHashUKey>;
template class GenOHash<GenStr, GenHashSKey>;
