#include "core/async.h"

#include <QDebug>

namespace vx {

QString describeFailure(const std::exception_ptr& failure) {
    if (!failure)
        return QStringLiteral("no exception");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("an exception that is not a std::exception");
    }
}

void logFailure(const QLoggingCategory& category, const char* what,
                const std::exception_ptr& failure) noexcept {
    try {
        qCWarning(category).noquote() << what << "failed:" << describeFailure(failure);
    } catch (...) {
        // Out of memory for the line itself: nothing is left to tell it with.
    }
}

} // namespace vx
