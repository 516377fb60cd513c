// The in-house utility library. Functions are named by family prefix (Chr, Str,
// Num, Angle, Path, File, OutFile, InpFile, Mem) and return 1 done, 0 not done,
// -1 not found or not a number.
#pragma once
