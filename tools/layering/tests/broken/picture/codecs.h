#pragma once
#include "picture/ximage.h"
