#include "platform_probe.h"

#include "core.h"

namespace vx {

void validateProbeTarget(const QString& text) {
    const Subnet single = Subnet::parse(text + QStringLiteral("/32"));
    if (single.hosts().constFirst() != text)
        throw FormatError(QStringLiteral("Probe target must be canonical numeric IPv4."));
}

} // namespace vx
