#include "archive/internal/libpff_api.h"
#include "online/update.h"
#include "archive/walk/mail_walk.h"
