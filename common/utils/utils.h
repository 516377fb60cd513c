// The in-house utility library. Functions are named by family prefix (Chr, Str,
// Num, Angle, Path, File, OutFile, InpFile, Mem) and return 1 done, 0 not done,
// -1 not found or not a number.
#pragma once

#include "common/utils/buffered_file.h"
#include "common/utils/dates.h"
#include "common/utils/files.h"
#include "common/utils/memory.h"
#include "common/utils/numbers.h"
#include "common/utils/paths.h"
#include "common/utils/settings_path.h"
#include "common/utils/text_utils.h"
