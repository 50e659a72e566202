/*
 * Works out which subnet to suggest for a sweep and keeps the text of the subnet field in step
 * with it. detectedSubnet first settles on one interface, then on one private IPv4 subnet of it,
 * and gives nothing when either is in doubt. ScanTarget takes that result through observe and
 * shows it until edit marks the text as the user's own.
 */
#include "sweep/scan_target.h"

#include "core/ipv4_address.h"

#include <QRegularExpression>

namespace vx {

bool privateIPv4(const QString& ip) {
    // Any four decimal numbers 0 to 255: "010" reads as ten, as in the field.
    const Ipv4Address::Reading reading = Ipv4Address::read(ip);
    return reading.value && Ipv4Address(*reading.value).isPrivate();
}

std::optional<QString> detectedSubnet(const NetworkSnapshot& snapshot,
                                      const std::optional<QString>& selectedId) {
    // Matches anywhere in the kind, while the pattern below must match all of it: "Virtual
    // Ethernet" is not ruled out here, yet does not count as physical.
    static const QRegularExpression notLocal(QStringLiteral("vpn|tunnel|cellular"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression physical(
        QRegularExpression::anchoredPattern(QStringLiteral("Wi-Fi|Ethernet|IEEE80211")),
        QRegularExpression::CaseInsensitiveOption);
    const auto candidate = [](const InterfaceDetails& i) {
        return i.up && !notLocal.match(i.kind).hasMatch();
    };
    const auto isPhysical = [&](const InterfaceDetails& i) {
        return candidate(i) && physical.match(i.kind).hasMatch();
    };

    const InterfaceDetails* chosen = nullptr;
    // A picked interface need not be of a physical kind, only up and not ruled out. If it is not
    // found there is no fallback to another one.
    if (selectedId) {
        for (const InterfaceDetails& i : snapshot)
            if (candidate(i) && i.id == *selectedId) {
                chosen = &i;
                break;
            }
    } else {
        std::vector<const InterfaceDetails*> defaults, physicals;
        for (const InterfaceDetails& i : snapshot) {
            // Any interface that is up counts here, VPNs included. A VPN holding the only default
            // route thus leads to no suggestion, even beside a single Wi-Fi interface.
            if (i.up && i.isDefault)
                defaults.push_back(&i);
            if (isPhysical(i))
                physicals.push_back(&i);
        }
        if (defaults.size() == 1 && isPhysical(*defaults.front()))
            chosen = defaults.front();
        else if (defaults.empty() && physicals.size() == 1)
            chosen = physicals.front();
    }
    if (!chosen)
        return std::nullopt;

    std::optional<QString> found;
    for (const LocalAddress& address : chosen->addresses) {
        if (address.ipv6() || !address.prefix || !privateIPv4(address.ip))
            continue;
        const QString subnet = address.subnet();
        // Several addresses are fine as long as they give the same subnet text.
        if (found && *found != subnet)
            return std::nullopt; // two different subnets: ambiguous
        found = subnet;
    }
    return found;
}

bool isTooLarge(const std::optional<QString>& detected) {
    if (!detected)
        return false;
    bool ok = false;
    const int prefix = detected->mid(detected->lastIndexOf(QLatin1Char('/')) + 1).toInt(&ok);
    return ok && prefix < 22;
}

void ScanTarget::observe(std::optional<QString> detection) {
    // Stored even after an edit, so useDetected can return to the latest detection.
    m_detected = std::move(detection);
    if (!m_edited)
        m_text = m_detected.value_or(QString());
}

void ScanTarget::edit(QString text) {
    m_text = std::move(text);
    m_edited = true;
}

void ScanTarget::useDetected() {
    // With nothing detected the field becomes empty, and it follows later detections again.
    m_text = m_detected.value_or(QString());
    m_edited = false;
}

} // namespace vx
