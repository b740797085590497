#pragma once
// The hash of a record whose equality alone defines it: its fields in order, without its type
// (two such records of different types are never compared, so the type adds nothing). Records
// whose hash must also tell their type apart use hashFields of data_class.h.

#include <cstddef>

#include "platform/json/data_class.h"

namespace qv {

template <class... Fields>
std::size_t hashOfFields(const Fields&... fields) {
  std::size_t seed = 0x7265636fULL;
  ((seed = hashCombine(seed, hashValue(fields))), ...);
  return seed;
}

}  // namespace qv
