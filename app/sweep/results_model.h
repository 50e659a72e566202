#pragma once

#include "core/scan_row.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vx {

// The name the tables show: empty for "Unavailable".
QString deviceNameForDisplay(const ScanRow& row);

// The name and MAC address of a row as a reader hears them in its cells,
// under their column headers: "printer", "no device name", "Unavailable".
// Where the name comes from is the name cell's description.
QString deviceNamePhrase(const ScanRow& row);
QString macAddressPhrase(const ScanRow& row);

// A result row as one short line for a screen reader, address first, so
// moving through the table by rows says each row whole, and each thing
// once: "10.0.0.5, printer, ICMP reply". The MAC address, never known, and
// the name's source are left to the cells.
QString resultRowSummary(const ScanRow& row);

// A result row as one line of text for the clipboard: address, name and
// status, tab-separated so it pastes into a spreadsheet as three cells. A
// row without a name says "Unavailable", as its CSV cell does, so the line
// keeps its three fields in a plain-text paste too.
QString resultRowLine(const ScanRow& row);

// The responding rows of a row list, in its order, for the results table.
// Grows one row at a time, so a long sweep never rebuilds the table.
class RespondingRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a sweep")
  public:
    enum Role {
        IpRole = Qt::UserRole + 1,
        NameRole,
        NameSourceRole,
        StatusRole,
        RespondingRole,
        SummaryRole,
        NamePhraseRole,
        MacPhraseRole
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The address of a row, for handing it on; empty outside the rows.
    Q_INVOKABLE QString addressAt(int index) const;
    // Puts the row's line on the clipboard; nothing outside the rows.
    Q_INVOKABLE void copyRow(int index) const;

    // Appends the responding rows of the batch, in one insertion.
    void append(const std::vector<ScanRow>& rows);
    // Replaces everything with the responding rows of the list.
    void reset(const std::vector<ScanRow>& rows);

  private:
    std::vector<ScanRow> m_rows;
};

} // namespace vx
