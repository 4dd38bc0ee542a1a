#include "archive/internal/libpff_api.h"
#include "online/update.h"
