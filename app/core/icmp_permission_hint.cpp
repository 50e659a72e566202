/*
 * Singles out one probe status, the refused ICMP socket, and supplies the fixed advice shown for
 * it.
 */
#include "core/icmp_permission_hint.h"

namespace vx {

bool isIcmpPermissionDenied(ProbeStatus status) {
    return status == ProbeStatus::SocketPermissionDenied;
}

const QString& icmpPermissionHint() {
    // Built on the first call and kept until exit, so callers may hold the returned reference.
    static const QString hint =
        QStringLiteral("This system does not allow unprivileged ICMP for your user. Open "
                       "net.ipv4.ping_group_range to your group, for example: sudo sysctl -w "
                       "net.ipv4.ping_group_range=\"0 2147483647\" (see man vexalon).");
    return hint;
}

} // namespace vx
