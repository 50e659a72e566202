#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace vx::bench {

// One figure per line: "<figure>: <value> <unit>  peer <value>  target <value>".
inline void printFigure(const char* figure, double value, const char* unit,
                        std::optional<double> peer, const char* target) {
    std::printf("%s: %.1f %s  peer %s  target %s\n", figure, value, unit,
                peer ? QString::number(*peer, 'f', 1).append(' ').append(unit).toUtf8().constData()
                     : "n/a",
                target);
    std::fflush(stdout);
}

// Wall time of fping over the same addresses, in milliseconds; nothing when
// fping is missing or fails.
inline std::optional<double> fpingMs(const QStringList& arguments) {
    const QString fping = QStandardPaths::findExecutable(QStringLiteral("fping"));
    if (fping.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(fping, arguments);
    if (!process.waitForFinished(120000))
        return std::nullopt;
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // fping exits 1 when some targets did not answer; that still is a run.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() > 1)
        return std::nullopt;
    return elapsed;
}

} // namespace vx::bench
