// Runs back up a floor.
#include "top/top.h"
