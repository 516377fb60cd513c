// Network names of files, as the path layer asks the system for them: the
// universal (UNC) name behind a mapped network drive, the disk shares of this
// computer with their local folders, and the computer's name.
//
// This machine maps no network drives and shares no folders of its own accord:
// both tables start empty and are filled by setNetworkDrive / setLocalShares (the
// program's configuration, or a test).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plat {

// The UNC name of path when it lies on a mapped network drive ("X:\dir\f" on a
// drive mapped to "\\srv\share" gives "\\srv\share\dir\f"); false otherwise.
bool universalName(const std::wstring& path, std::wstring& unc);
// Maps a drive letter to "\\server\share"; an empty target removes the mapping.
void setNetworkDrive(wchar_t letter, const std::wstring& target);

struct NetShare {
    std::wstring name;       // share name
    std::wstring localPath;  // its folder on this computer, such as "C:\data"
    bool disk = true;        // false for printer, device and IPC shares
};
// The shares of this computer. False when the listing needs more than maxBytes
// (each entry counts its two texts in UTF-16 with terminators plus a 32-byte record).
bool listLocalShares(std::vector<NetShare>& shares, size_t maxBytes);
void setLocalShares(std::vector<NetShare> shares);

// This computer's name (COMPUTERNAME when set, else the host name).
std::wstring computerName();

}  // namespace plat
