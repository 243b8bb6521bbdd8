// The filter's exported name string; CreateSetup turns it to upper case in place.
#include "ir_pcd/filter.h"

char szFilterName[7] = "ir_pcd";
