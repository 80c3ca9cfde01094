// Its own header by both spellings, a folder below, one two floors below, and outside headers.
#include "top/top.h"
#include "top.h"

#include <vector>

#include "date/tz.h"
#include "low/low.h"
#include "mid/mid.h"
