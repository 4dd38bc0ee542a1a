#include "archive/source/archive_source.h"
#include "archive/walk/mail_walk.h"
