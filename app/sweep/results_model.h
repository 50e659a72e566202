#pragma once

#include "core/scan_row.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vx {

// The name the tables show: empty for "Unavailable".
QString deviceNameForDisplay(const ScanRow& row);

// The name and MAC address of a row as a reader hears them, in the row's
// summary and in its cells alike: "device name printer (Hosts file)", "no
// device name (Unavailable — no external lookup)", "MAC address Unavailable".
QString deviceNamePhrase(const ScanRow& row);
QString macAddressPhrase(const ScanRow& row);

// A result row as one line for a screen reader, address first, so moving
// through the table by rows says each row whole.
QString resultRowSummary(const ScanRow& row);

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

    // Appends the responding rows of the batch, in one insertion.
    void append(const std::vector<ScanRow>& rows);
    // Replaces everything with the responding rows of the list.
    void reset(const std::vector<ScanRow>& rows);

  private:
    std::vector<ScanRow> m_rows;
};

} // namespace vx
