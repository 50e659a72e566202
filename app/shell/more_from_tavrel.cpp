/*
 * Supplies the dialog's rows of the maker's links and opens the one tapped. links and open share
 * m_links, so the row number QML sends is the index into it. A tap goes through openTavrelLink,
 * which compares the entry with the fixed list, and a false result comes back as openFailed.
 */
#include "shell/more_from_tavrel.h"

#include "core/app_environment.h"
#include "core/async.h"
#include "core/logging.h"

#include <QPointer>
#include <QVariantMap>

namespace vx {
namespace {

// The maker's addresses, in one place so they can be replaced together.
const QString kPrivacyPolicyUrl = QStringLiteral("https://tavrel.example/vexalon/privacy");
const QString kLanternfallAndroidBetaUrl =
    QStringLiteral("https://store.example/testing/lanternfall");
const QString kFirstSiteUrl = QStringLiteral("https://tavrel.example/");
const QString kSecondSiteUrl = QStringLiteral("https://lanternfall.example/");

} // namespace

const std::vector<TavrelLink>& tavrelFixedLinks() {
    static const std::vector<TavrelLink> links = {
        {QStringLiteral("Privacy policy"), kPrivacyPolicyUrl},
        {QStringLiteral("Lanternfall — Android beta (approved testers)"),
         kLanternfallAndroidBetaUrl},
        {QStringLiteral("tavrel.example"), kFirstSiteUrl},
        {QStringLiteral("lanternfall.example"), kSecondSiteUrl},
    };
    return links;
}

// Relies on the fixed list having at least four entries in this order. The row put between the
// second and third has no address, so links reports it as disabled and openTavrelLink answers
// false for it.
std::vector<TavrelLink> tavrelLinksForPlatform() {
    const auto& fixed = tavrelFixedLinks();
    return {fixed[0],
            fixed[1],
            {QStringLiteral("Lanternfall — iPhone / iOS (coming soon)"), {}},
            fixed[2],
            fixed[3]};
}

// Both parameters are taken by value, since the coroutine can outlive the caller's objects while
// it waits.
QCoro::Task<bool> openTavrelLink(TavrelLink link, std::shared_ptr<UrlOpenerService> opener) {
    if (!link.url || !opener)
        co_return false;
    // Label and address must match the same fixed entry; a known address under another label is
    // refused.
    bool allowed = false;
    for (const TavrelLink& fixed : tavrelFixedLinks())
        allowed = allowed || (fixed.label == link.label && fixed.url == link.url);
    if (!allowed)
        co_return false;
    const QUrl url(*link.url, QUrl::StrictMode);
    if (!url.isValid())
        co_return false;
    try {
        auto opening = opener->openExternal(url);
        co_return co_await opening;
    } catch (...) {
        // The user is told the link did not open; why is for the log.
        logFailure(vxShell(), "opening a Tavrel link", std::current_exception());
        co_return false;
    }
}

MoreFromTavrelLinks::MoreFromTavrelLinks(QObject* parent)
    : QObject(parent), m_links(tavrelLinksForPlatform()) {}

QVariantList MoreFromTavrelLinks::links() const {
    QVariantList rows;
    for (const TavrelLink& link : m_links)
        rows << QVariantMap{{QStringLiteral("label"), link.label},
                            {QStringLiteral("enabled"), link.url.has_value()}};
    return rows;
}

// An opener set directly wins. Otherwise the environment is looked up at each tap, and without one
// the result is null, which openTavrelLink answers with false.
std::shared_ptr<UrlOpenerService> MoreFromTavrelLinks::opener() const {
    if (m_opener)
        return m_opener;
    const AppEnvironment* environment = AppEnvironment::of(this);
    return environment ? environment->urlOpener : nullptr;
}

void MoreFromTavrelLinks::open(int index) {
    if (index < 0 || index >= static_cast<int>(m_links.size()))
        return;
    QPointer<MoreFromTavrelLinks> self(this);
    QCoro::connect(openTavrelLink(m_links[static_cast<std::size_t>(index)], opener()), this,
                   [self](bool opened) {
                       if (self && !opened)
                           emit self->openFailed();
                   });
}

} // namespace vx
