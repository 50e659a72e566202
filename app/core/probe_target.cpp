#include "core/probe_target.h"

#include "core/ipv4_address.h"
#include "core/subnet.h"

namespace vx {

void validateProbeTarget(const QString& text) {
    // Trimmed first so that blanks around an address are refused as not
    // canonical, like leading zeros, rather than as not an address at all.
    // Its failures are the messages for text that is no address at all, an
    // octet out of range or a refused range.
    Subnet::parse(text.trimmed() + QStringLiteral("/32"));
    if (!Ipv4Address::parse(text))
        throw FormatError(QStringLiteral("Probe target must be canonical numeric IPv4."));
}

} // namespace vx
