/*
 * Turns scan rows into the values a QML table reads and the texts it speaks or copies. append()
 * and reset() both filter through isResponding, so an index here is a position in m_rows, not in
 * the list the caller passed. Texts are worked out from the stored row on each request; nothing is
 * cached beside it. Changes to m_rows happen between the begin and end calls of the base class,
 * which is how attached views stay in step.
 */
#include "sweep/results_model.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vx {

QString deviceNameForDisplay(const ScanRow& row) {
    return row.name() == kUnavailable ? QString() : row.name();
}

QString deviceNamePhrase(const ScanRow& row) {
    const QString name = deviceNameForDisplay(row);
    return name.isEmpty() ? QStringLiteral("no device name") : name;
}

QString macAddressPhrase(const ScanRow& row) {
    return row.mac();
}

QString resultRowSummary(const ScanRow& row) {
    return QStringLiteral("%1, %2, %3")
        .arg(row.ip(), deviceNamePhrase(row), statusText(row.status()));
}

QString resultRowLine(const ScanRow& row) {
    return QStringList{row.ip(), row.name(), statusText(row.status())}.join(QLatin1Char('\t'));
}

int RespondingRowsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows of a flat list have no children.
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
    case NamePhraseRole:
        return deviceNamePhrase(row);
    case MacPhraseRole:
        return macAddressPhrase(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> RespondingRowsModel::roleNames() const {
    // A role needs both an entry here and a case in data(): without the entry QML has no name for
    // it, without the case it reads an invalid QVariant.
    return {{IpRole, "ip"},
            {NameRole, "deviceName"},
            {NameSourceRole, "nameSource"},
            {StatusRole, "status"},
            {RespondingRole, "responding"},
            {SummaryRole, "summary"},
            {NamePhraseRole, "namePhrase"},
            {MacPhraseRole, "macPhrase"}};
}

QString RespondingRowsModel::addressAt(int index) const {
    return index >= 0 && index < rowCount() ? m_rows[static_cast<std::size_t>(index)].ip()
                                            : QString();
}

void RespondingRowsModel::copyRow(int index) const {
    if (index < 0 || index >= rowCount())
        return;
    QGuiApplication::clipboard()->setText(resultRowLine(m_rows[static_cast<std::size_t>(index)]));
}

void RespondingRowsModel::append(const std::vector<ScanRow>& rows) {
    const auto added = std::count_if(rows.begin(), rows.end(), isResponding);
    // With nothing to add, the last index below would come before the first, which is not a valid
    // insertion range.
    if (added == 0)
        return;
    const int at = rowCount();
    // Both ends are inclusive: with 5 rows held and 2 added, the range is 5 to 6.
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
