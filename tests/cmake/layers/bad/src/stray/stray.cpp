// In a folder without a row.
#include "low/low.h"
