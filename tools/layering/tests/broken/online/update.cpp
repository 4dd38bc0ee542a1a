#include "window/main_dialog.h"
