// The interpolation kernels of Resample2 and Rotate2, and the way a sample
// position outside the picture is brought back in. Internal to the kit.
#pragma once

#include <cstdint>

namespace picture::filters {

struct Kernel {
  double support;  // the kernel is zero from |x| >= support on
  double (*weight)(double x);
};

// The kernel for an interpolation method (1 to 18); an unknown number gives
// the soft bicubic.
Kernel KernelFor(int method);

// Maps a sample index outside [0, size) into it by the overflow method:
// wrap, mirror, or the nearest edge (every other method). Methods that use a
// colour for the outside are handled by the callers before this.
int64_t FoldIndex(int64_t i, int64_t size, int overflow);

}  // namespace picture::filters
