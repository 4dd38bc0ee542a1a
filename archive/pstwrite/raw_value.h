// Whether a raw property value can go to the writer as its type: a value of
// a fixed-size type must have that size (a type of up to four bytes may
// come in up to four, as a row's slot holds it), a multi-valued fixed-size
// value must be a whole number of values. A damaged source can hold others
// (a time of no bytes, a type the format does not define), which the
// writer refuses, so they are left out here, alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrin {

// Empty when a value of `size` bytes fits `type`; else what is wrong, in
// English.
std::string RawValueProblem(uint16_t type, size_t size);

}  // namespace tovrin
