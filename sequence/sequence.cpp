#include "sequence/sequence.h"
