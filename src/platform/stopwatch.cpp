#include "platform/stopwatch.h"
