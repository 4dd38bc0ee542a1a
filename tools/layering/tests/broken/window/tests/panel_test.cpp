#include "archive/tests/fake_libpff.h"
#include "window/internal/x.h"
