#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <typeindex>
#include <vector>

namespace vx {

struct SaveDialogRequest {
    QString title;
    QString suggestedName;
    QString filterName;    // e.g. "CSV"
    QStringList patterns;  // e.g. {"*.csv"}
    QString defaultSuffix; // e.g. "csv"
};

// The save dialog. Nothing when the user dismissed it.
class FileDialogService {
  public:
    virtual ~FileDialogService() = default;
    virtual QCoro::Task<std::optional<QString>> saveFileLocation(SaveDialogRequest request) = 0;
};

// Opens a web address in an external application; false when nothing could.
class UrlOpenerService {
  public:
    virtual ~UrlOpenerService() = default;
    virtual QCoro::Task<bool> openExternal(QUrl url) = 0;
};

enum class ShareOutcome { HandedOff, Dismissed, Unknown };

// Hands a staged file to another application. A system with a share menu of
// its own shows it at the anchor rectangle (window coordinates); one without
// names its targets, which the window lists inside itself (a popup of its own
// would need an input grab that keys and readers cannot give), and the
// user's pick comes along. Throws when the file cannot be offered.
class ShareService {
  public:
    virtual ~ShareService() = default;
    // The entries of the window's own share menu; empty where the system
    // shows its menu.
    virtual QStringList targets() const { return {}; }
    // `target` indexes targets(); -1 where they are empty.
    virtual QCoro::Task<ShareOutcome> shareFile(QString path, QString mimeType, QRectF anchor,
                                                int target) = 0;
};

// The application's private temporary directory; throws std::runtime_error
// when none can be provided.
class TemporaryDirectoryService {
  public:
    virtual ~TemporaryDirectoryService() = default;
    virtual QString temporaryDirectory() = 0;
};

// A per-user directory that only the user can enter: Qt's runtime location
// (which checks owner, mode and links), else a 0700 folder in the cache.
class StandardTemporaryDirectory final : public TemporaryDirectoryService {
  public:
    QString temporaryDirectory() override;
};

// Registration keys under which the host offers its services.
namespace service_keys {
inline constexpr auto fileDialogs = "file_dialogs";
inline constexpr auto share = "share";
inline constexpr auto urlOpener = "url_opener";
inline constexpr auto temporaryDirectory = "temporary_directory";
} // namespace service_keys

// The services a host registered for the app library, by key, in the order
// they were registered.
class PlatformServiceRegistry {
  public:
    template <typename Service>
    void registerService(const QString& key, std::shared_ptr<Service> service) {
        if (!service)
            throw std::invalid_argument("cannot register an empty service");
        for (const Entry& entry : m_entries)
            if (entry.key == key)
                throw std::logic_error("service registered twice: " + key.toStdString());
        m_entries.push_back({key, std::type_index(typeid(Service)), std::move(service)});
    }

    // Nothing when no service of that type is registered under the key.
    template <typename Service> std::shared_ptr<Service> find(const QString& key) const {
        for (const Entry& entry : m_entries)
            if (entry.key == key && entry.type == std::type_index(typeid(Service)))
                return std::static_pointer_cast<Service>(entry.service);
        return nullptr;
    }

    QStringList keys() const;

  private:
    struct Entry {
        QString key;
        std::type_index type;
        std::shared_ptr<void> service;
    };
    std::vector<Entry> m_entries;
};

} // namespace vx
