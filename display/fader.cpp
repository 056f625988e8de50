#include "display/fader.h"
