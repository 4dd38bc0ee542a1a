#include "archive/pst_archive.h"
#include "app/settings.h"
#include <wx/string.h>
