#include "window/common/text_lookup.h"
#include "window/archive_panel/thumbs_list.h"
