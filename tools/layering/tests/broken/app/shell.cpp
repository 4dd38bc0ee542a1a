#include "window/panel.h"
#include "archive/dedup_keys.h"
#include "platform/text.h"
