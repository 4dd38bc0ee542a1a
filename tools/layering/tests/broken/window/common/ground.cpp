#include "window/common/ids.h"
#include "window/frame/main_dialog.h"
