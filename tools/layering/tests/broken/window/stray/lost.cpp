#include "window/common/ids.h"
