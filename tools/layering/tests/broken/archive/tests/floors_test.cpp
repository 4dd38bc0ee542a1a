#include "archive/pstwrite/chunk.h"
#include "archive/tests/fake_source.h"
