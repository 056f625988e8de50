#include "ilbm/picture.h"
