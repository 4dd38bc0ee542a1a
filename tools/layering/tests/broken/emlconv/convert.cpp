#include "archive/engine.h"
