#include "calculator_harness.h"
