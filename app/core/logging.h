#pragma once

#include <QLoggingCategory>

// The app's log categories, one per feature: QT_LOGGING_RULES="vx.*=false"
// and the like pick them out.
Q_DECLARE_LOGGING_CATEGORY(vxSweep)
Q_DECLARE_LOGGING_CATEGORY(vxHostPing)
Q_DECLARE_LOGGING_CATEGORY(vxExport)
Q_DECLARE_LOGGING_CATEGORY(vxNetwork)
Q_DECLARE_LOGGING_CATEGORY(vxShell)
