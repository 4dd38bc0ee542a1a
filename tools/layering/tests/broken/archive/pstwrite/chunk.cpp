#include "archive/pstwrite/chunk.h"
#include "archive/pstwrite/manifest.h"
#include "archive/walk/mail_walk.h"
