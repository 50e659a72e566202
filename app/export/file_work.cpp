#include "export/file_work.h"

#include "platform/thread_pools.h"

#include <QSaveFile>

#include <stdexcept>

namespace vx {

QThreadPool& fileWorkPool() {
    // Saves and shares are one at a time; a second thread is spare for work
    // that outlived its page.
    static QThreadPool& pool = newLastingPool(2);
    return pool;
}

QCoro::Task<void> saveDocument(QString path, QByteArray bytes) {
    auto writing = runFileWork([path, bytes] {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error("cannot save " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
    });
    co_await writing;
}

} // namespace vx
