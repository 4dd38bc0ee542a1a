#include "archive/pst_archive.h"
