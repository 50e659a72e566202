#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vx::bench {

// Runs the event loop until done() holds or the time is up.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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

// The median of five fping runs, the same count as our own figures take.
inline std::optional<double> fpingMedianMs(const QStringList& arguments) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run)
        if (const auto elapsed = fpingMs(arguments))
            runs.push_back(*elapsed);
    return runs.empty() ? std::nullopt : std::optional(median(runs));
}

// "quiet" or "busy": the figure's name gets " busy" appended under load.
inline QByteArray figureName(const char* figure, bool busy) {
    return QByteArray(figure) + (busy ? " busy" : "");
}

// A desktop always runs other work: one CPU-bound process per core at the
// lowest priority, for as long as this object lives.
class BusyLoad {
  public:
    BusyLoad() {
        for (int core = 0; core < QThread::idealThreadCount(); ++core) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("nice"),
                           {QStringLiteral("-n"), QStringLiteral("19"), QStringLiteral("sh"),
                            QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            process->waitForStarted();
            m_processes.push_back(std::move(process));
        }
    }
    ~BusyLoad() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

  private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// One numeric field of /proc/self/status ("Threads", "VmRSS" in kB).
inline long selfStatus(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The most threads this process had while it lived, sampled every 5 ms from a
// thread of its own so that the GUI thread, whose stalls are measured, does
// not do the sampling.
class ThreadCountSampler {
  public:
    ThreadCountSampler()
        : m_thread([this] {
              while (!m_stop.load()) {
                  m_most.store(std::max(m_most.load(), selfStatus("Threads")));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ThreadCountSampler() {
        m_stop.store(true);
        m_thread.join();
    }
    ThreadCountSampler(const ThreadCountSampler&) = delete;
    ThreadCountSampler& operator=(const ThreadCountSampler&) = delete;
    // Leaves out the sampler itself.
    long most() const { return m_most.load() - 1; }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_most{0};
    std::thread m_thread;
};

} // namespace vx::bench
