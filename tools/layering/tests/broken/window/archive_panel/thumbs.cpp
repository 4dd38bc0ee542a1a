#include "window/common/ids.h"
#include "window/archive_panel/picture_decoder.h"
#include "archive/pst_archive.h"
