#include "platform_probe.h"

#include "core.h"

namespace vx {

void validateProbeTarget(const QString& text) {
    // Trimmed first so that blanks around an address are refused as not
    // canonical, like leading zeros, rather than as not an address at all.
    const Subnet single = Subnet::parse(text.trimmed() + QStringLiteral("/32"));
    if (single.hosts().constFirst() != text)
        throw FormatError(QStringLiteral("Probe target must be canonical numeric IPv4."));
}

} // namespace vx
