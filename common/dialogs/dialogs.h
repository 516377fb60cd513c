// The in-house dialog framework: functions named Dlg, Rbx (row box), Tbx (table)
// and TreeList; dialog results are 1 OK, -1 cancel, 2 yes or retry, -2 no or skip.
#pragma once
