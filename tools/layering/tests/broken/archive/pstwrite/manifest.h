#pragma once
#include "archive/pstwrite/chunk.h"
