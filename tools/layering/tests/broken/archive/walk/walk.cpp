#include "archive/source/seh_guard.h"
#include "archive/pst_archive.h"
#include <wx/string.h>
