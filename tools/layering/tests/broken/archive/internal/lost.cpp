#include "archive/source/archive_source.h"
