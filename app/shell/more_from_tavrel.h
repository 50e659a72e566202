#pragma once

#include "platform/platform_services.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace vx {

struct TavrelLink {
    QString label;
    std::optional<QString> url; // none for an entry that is only information
};

// The maker's fixed links: the allow-list of openTavrelLink.
const std::vector<TavrelLink>& tavrelFixedLinks();
// The dialog's entries on this platform, in order.
std::vector<TavrelLink> tavrelLinksForPlatform();
// True when the link was handed to the URL opener and it accepted it. Opens
// only the fixed links; never throws.
QCoro::Task<bool> openTavrelLink(TavrelLink link, std::shared_ptr<UrlOpenerService> opener);

// The More-from dialog's list for the view.
class MoreFromTavrelLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// One map per row: {"label", "enabled"}.
    Q_PROPERTY(QVariantList links READ links CONSTANT)

  public:
    explicit MoreFromTavrelLinks(QObject* parent = nullptr);

    QVariantList links() const;
    // The tap on a row. Emits openFailed when the link could not be opened.
    Q_INVOKABLE void open(int index);

    // For screens built without a QML engine (and tests).
    void setUrlOpener(std::shared_ptr<UrlOpenerService> opener) { m_opener = std::move(opener); }

  signals:
    void openFailed();

  private:
    std::shared_ptr<UrlOpenerService> opener() const;

    std::vector<TavrelLink> m_links;
    std::shared_ptr<UrlOpenerService> m_opener;
};

} // namespace vx
