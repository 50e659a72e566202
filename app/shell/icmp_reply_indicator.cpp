/*
 * Feeds the result list with the rows that answered, each with a display name and a one-sentence
 * summary. During a sweep append adds rows batch by batch in the order given; reset replaces the
 * whole list. Both filter with isResponding, so a row number here is not an index into the sweep's
 * full list.
 */
#include "icmp_reply_indicator.h"

namespace vx {

QString deviceNameForDisplay(const ScanRow& row) {
    return row.name() == kUnavailable ? QString() : row.name();
}

// The values go into one arg call, which fills the places in a single pass; with chained calls a
// device name containing %4 would be taken for a place to fill.
QString resultRowSummary(const ScanRow& row) {
    const QString name = deviceNameForDisplay(row);
    return QStringLiteral("%1%2, device name %3 (%4), MAC address %5, status %6")
        .arg(row.ip(), isResponding(row) ? QStringLiteral(", Answered ICMP") : QString(),
             name.isEmpty() ? QStringLiteral("none") : name, row.nameSource(), row.mac(),
             statusText(row.status()));
}

// The list is flat, so a valid parent has no children.
int RespondingRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant RespondingRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const ScanRow& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IpRole:
        return row.ip();
    case NameRole:
        return deviceNameForDisplay(row);
    case NameSourceRole:
        return row.nameSource();
    case StatusRole:
        return statusText(row.status());
    case RespondingRole:
        return isResponding(row);
    case SummaryRole:
        return resultRowSummary(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> RespondingRowsModel::roleNames() const {
    return {{IpRole, "ip"},
            {NameRole, "deviceName"},
            {NameSourceRole, "nameSource"},
            {StatusRole, "status"},
            {RespondingRole, "responding"},
            {SummaryRole, "summary"}};
}

void RespondingRowsModel::append(const std::vector<ScanRow>& rows) {
    // beginInsertRows needs the exact range before the rows go in, hence the count first: with 5
    // rows held and 3 to add, the range is 5 to 7. With none to add there is no valid range, so
    // the method returns early.
    const auto added = std::count_if(rows.begin(), rows.end(), isResponding);
    if (added == 0)
        return;
    const int at = rowCount();
    beginInsertRows({}, at, at + static_cast<int>(added) - 1);
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(m_rows), isResponding);
    endInsertRows();
}

void RespondingRowsModel::reset(const std::vector<ScanRow>& rows) {
    // Filled before the reset begins, so a failure cannot leave the view
    // inside an unfinished reset.
    std::vector<ScanRow> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), isResponding);
    beginResetModel();
    m_rows = std::move(kept);
    endResetModel();
}

} // namespace vx
