#include "ilbm/ilbm.h"
