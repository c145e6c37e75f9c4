// zul_fbgen: the generator stand-in.
#include "zul_fbgen.h"
