#pragma once
// Orders and export of the found-device list, as the advanced window shows and saves it.

#include "discovery/DevInfo.h"

#include <string>
#include <vector>

namespace qm {

enum TDeviceColumn { dcSeries = 0, dcName = 1, dcIp = 2 };

// -1, 0 or 1 by one list column: series letters and names without regard to ASCII case; addresses part
// by part as numbers (CompareDotted).
int CompareDevices(const TDevInfo& a, const TDevInfo& b, TDeviceColumn column);

// The MAC text of an export line: "-" removed, blanks turned into "0", upper case.
std::string ExportMac(const std::string& mac);

// The MAC as every window shows it: six upper-case hexadecimal pairs joined by ":" ("00:1A:2B:3C:4D:5E"),
// from the forms the families report ("001a2b3c4d5e", "00-1A-2B-3C-4D-5E", " 0:1a:2b:3c:4d:5e" with
// blanks for leading zeros). A text that is not a MAC in one of these forms is shown as it is, its blanks
// turned into "0".
std::string ScreenMac(const std::string& mac);

// The export file: one line per record, numbered from 1: number, series, name, address and MAC text
// separated by tabs, each line ended by CR LF. Tabs and line breaks inside the texts become blanks, so
// a camera's name can never break the table.
std::string ExportText(const std::vector<const TDevInfo*>& rows);

} // namespace qm
