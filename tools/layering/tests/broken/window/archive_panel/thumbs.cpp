#include "window/common/ids.h"
#include "window/picture/picture_decoder.h"
#include "archive/pst_archive.h"
