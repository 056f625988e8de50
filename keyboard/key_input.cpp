#include "keyboard/key_input.h"
