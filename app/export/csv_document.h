#pragma once

#include "core/scan_row.h"

#include <QString>

#include <vector>

namespace vx {

// The CSV document of the responding rows: byte order mark, eleven quoted
// cells a line, CR LF after every line. No side effects.
QString exportCsv(const std::vector<ScanRow>& rows, const QString& completion,
                  const QString& subnet);

// One cell, quotes included; a text a spreadsheet could read as a formula is
// defused with a leading apostrophe.
QString csvCell(const QString& value);

// UTC time as 2025-03-07T09:05:02.120Z, with three more digits when the
// microseconds are not zero.
QString observedUtcText(qint64 microsecondsSinceEpoch);

} // namespace vx
