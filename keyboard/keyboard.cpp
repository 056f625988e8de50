#include "keyboard/keyboard.h"
