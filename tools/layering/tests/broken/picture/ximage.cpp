#include "picture/ximage.h"
#include "picture/codecs.h"
