/*
 * Defines each log category once, under the name that filter rules match.
 */
#include "core/logging.h"

Q_LOGGING_CATEGORY(vxSweep, "vx.sweep")
Q_LOGGING_CATEGORY(vxHostPing, "vx.hostping")
Q_LOGGING_CATEGORY(vxExport, "vx.export")
Q_LOGGING_CATEGORY(vxNetwork, "vx.network")
Q_LOGGING_CATEGORY(vxShell, "vx.shell")
