// Runs back up a floor by a relative path.
#include "../top/top.h"
