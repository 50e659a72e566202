// Debian's NetworkManager, run in this test's own namespaces by
// network_manager_netns.sh behind a private system bus at the usual socket,
// read through the program's own window: what Your network shows, compared
// field by field with what nmcli reports at the same moment, and the subnet
// that the sweep panel suggests from it.
#include "app_harness.h"
#include "core/network_channel.h"
#include "export/export_state.h"
#include "host/desktop/main_window.h"
#include "host/network/network_snapshot.h"
#include "host/network/network_store_linux.h"
#include "network/network_details.h"
#include "network/network_panel.h"
#include "platform/method_channel.h"
#include "sweep/sweep_state.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

using namespace vx;

namespace {

const QString kNothingDetected = QStringLiteral(
    "No unambiguous private LAN subnet detected. Select an interface in Your network, or enter "
    "an authorized target.");

const QString kTooLarge = QStringLiteral(
    "This subnet exceeds the 1,022-address limit. Enter a smaller authorized range (/22–/32).");

QString script() {
    return qEnvironmentVariable("VX_SOURCE_DIR") +
           QStringLiteral("/tests/system/network_manager_netns.sh");
}

struct Ran {
    bool ok = false;
    QString out;
    QString err;
};

Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 30000) {
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    return {finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

Ran nmcli(const QStringList& arguments) {
    return run(QStringLiteral("nmcli"), arguments);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return QString::fromLocal8Bit(name);
}

// Where the suite and network_manager_netns.sh mount (the daemon's own in a
// mount namespace of its own, which should keep them from showing here).
const QStringList kTestsMountPoints = {
    QStringLiteral("/run"), QStringLiteral("/run/NetworkManager"),
    QStringLiteral("/var/lib/NetworkManager"), QStringLiteral("/etc/NetworkManager"),
    QStringLiteral("/sys")};

// This mount namespace's mounts at the test's own mount points or inside its
// own folder, whole (a remount shows too). Other programs' mounts, such as a
// network namespace bound to a file while the suite runs, are theirs to clear.
QStringList testsMounts(const QString& folder = {}) {
    QStringList mounts;
    for (const QString& line :
         QString::fromUtf8(fileBytes(QStringLiteral("/proc/self/mountinfo"))).split('\n')) {
        const QString point = line.section(' ', 4, 4);
        if (kTestsMountPoints.contains(point) ||
            (!folder.isEmpty() && (point == folder || point.startsWith(folder + '/'))))
            mounts << line;
    }
    mounts.sort();
    return mounts;
}

// A network namespace another program binds to a file while the suite runs,
// as `ip netns add` does, and keeps past the suite's end; unbound once every
// suite has ended.
class NamespaceBoundElsewhere : public ::testing::Environment {
  public:
    // The file the namespace is bound to; empty if it could not be bound.
    QString bind() {
        m_folder.emplace();
        QString file = m_folder->filePath(QStringLiteral("netns"));
        QFile(file).open(QIODevice::WriteOnly);
        QProcess unshare;
        unshare.start(QStringLiteral("unshare"), {QStringLiteral("--net=") + file, "true"});
        if (!unshare.waitForFinished(10000) || unshare.exitCode() != 0)
            return {};
        m_bound = file;
        return file;
    }
    void TearDown() override {
        if (!m_bound.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {m_bound});
    }

  private:
    std::optional<QTemporaryDir> m_folder;
    QString m_bound;
};

auto* const s_boundElsewhere = static_cast<NamespaceBoundElsewhere*>(
    ::testing::AddGlobalTestEnvironment(new NamespaceBoundElsewhere));

// Whether this kernel makes bridge links (the bridge module): asked of the
// kernel itself, so that a profile NetworkManager refuses for any other
// reason fails its test instead of skipping it.
bool kernelMakesBridges() {
    static const bool makes = [] {
        const bool added =
            run(QStringLiteral("ip"), {"link", "add", "vxnmprobe", "type", "bridge"}).ok;
        if (added)
            run(QStringLiteral("ip"), {"link", "del", "vxnmprobe"});
        return added;
    }();
    return makes;
}

constexpr char kNoBridge[] = "the kernel here makes no bridge links (bridge module)";

// What this network namespace holds: links with their addresses, and routes.
QString kernelState() {
    return run(QStringLiteral("ip"), {"-br", "addr"}).out +
           run(QStringLiteral("ip"), {"route"}).out +
           run(QStringLiteral("ip"), {"-6", "route"}).out;
}

QJsonArray ipJson(const QStringList& arguments) {
    const Ran shown = run(QStringLiteral("ip"), QStringList{"-j"} + arguments);
    return QJsonDocument::fromJson(shown.out.toUtf8()).array();
}

// The addresses ip shows on a link, as "address/prefix", sorted.
QStringList ipAddresses(const QString& link) {
    QStringList addresses;
    for (const auto& l : ipJson({"addr", "show", "dev", link}))
        for (const auto& a : l.toObject().value("addr_info").toArray())
            addresses << a.toObject().value("local").toString() + '/' +
                             QString::number(a.toObject().value("prefixlen").toInt());
    addresses.sort();
    return addresses;
}

// The gateways of the IPv4 and IPv6 default routes through a link, sorted.
QStringList ipDefaultGateways(const QString& link) {
    QStringList gateways;
    for (const char* family : {"-4", "-6"})
        for (const auto& r : ipJson({family, "route", "show", "default", "dev", link}))
            if (r.toObject().contains("gateway"))
                gateways << r.toObject().value("gateway").toString();
    gateways.sort();
    return gateways;
}

// Gone, or a zombie waiting for whoever adopted it.
bool processGone(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// One active connection on a device as nmcli reports it.
struct NmcliService {
    QString device;
    QString name;
    QString type;
    QString method4, method6;
    bool isDefault = false, isDefault6 = false;
    QStringList addresses4, addresses6, gateways, dns;
    std::optional<QString> dhcpServer;
    bool dhcp = false;
    QString raw; // the whole report, to tell whether two readings agree
};

std::optional<std::vector<NmcliService>> readNmcli() {
    const Ran active = nmcli({"-t", "-f", "UUID,DEVICE", "connection", "show", "--active"});
    if (!active.ok)
        return std::nullopt;
    std::vector<NmcliService> services;
    for (const QString& line : active.out.split('\n', Qt::SkipEmptyParts)) {
        NmcliService s;
        const QString uuid = line.section(':', 0, 0);
        s.device = line.section(':', 1);
        if (s.device.isEmpty())
            continue;
        const Ran shown = nmcli(
            {"-e", "no", "-t", "-f",
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one field list over two lines
             "connection.id,ipv4.method,ipv6.method,GENERAL.DEFAULT,GENERAL.DEFAULT6,"
             "IP4.ADDRESS,IP4.GATEWAY,IP4.DNS,IP6.ADDRESS,IP6.GATEWAY,IP6.DNS,DHCP4.OPTION",
             "connection", "show", "uuid", uuid});
        const Ran device =
            nmcli({"-e", "no", "-t", "-f", "GENERAL.TYPE", "device", "show", s.device});
        if (!shown.ok || !device.ok)
            return std::nullopt;
        s.type = device.out.section(':', 1).trimmed();
        s.raw = line + '\n' + shown.out + device.out;
        for (const QString& field : shown.out.split('\n', Qt::SkipEmptyParts)) {
            const QString key = field.section(':', 0, 0).section('[', 0, 0);
            const QString value = field.section(':', 1);
            if (key == QStringLiteral("connection.id"))
                s.name = value;
            else if (key == QStringLiteral("ipv4.method"))
                s.method4 = value;
            else if (key == QStringLiteral("ipv6.method"))
                s.method6 = value;
            else if (key == QStringLiteral("GENERAL.DEFAULT"))
                s.isDefault = value == QStringLiteral("yes");
            else if (key == QStringLiteral("GENERAL.DEFAULT6"))
                s.isDefault6 = value == QStringLiteral("yes");
            else if (key == QStringLiteral("IP4.ADDRESS"))
                s.addresses4 << value;
            else if (key == QStringLiteral("IP6.ADDRESS"))
                s.addresses6 << value;
            else if ((key == QStringLiteral("IP4.GATEWAY") ||
                      key == QStringLiteral("IP6.GATEWAY")) &&
                     !value.isEmpty())
                s.gateways << value;
            else if (key == QStringLiteral("IP4.DNS") || key == QStringLiteral("IP6.DNS"))
                s.dns << value;
            else if (key == QStringLiteral("DHCP4.OPTION")) {
                s.dhcp = true;
                if (value.startsWith(QStringLiteral("dhcp_server_identifier = ")))
                    s.dhcpServer = value.section(QStringLiteral(" = "), 1);
            }
        }
        services.push_back(std::move(s));
    }
    std::sort(services.begin(), services.end(),
              [](const NmcliService& a, const NmcliService& b) { return a.device < b.device; });
    return services;
}

// One interface of the snapshot, a line per field, as the test compares it.
QStringList describe(const InterfaceDetails& i) {
    QStringList lines{QStringLiteral("id ") + i.id,
                      QStringLiteral("name ") + i.name,
                      QStringLiteral("kind ") + i.kind,
                      QStringLiteral("up ") + (i.up ? "yes" : "no"),
                      QStringLiteral("default ") + (i.isDefault ? "yes" : "no"),
                      QStringLiteral("mode4 ") + i.mode4,
                      QStringLiteral("mode6 ") + i.mode6};
    for (const LocalAddress& a : i.addresses)
        lines << QStringLiteral("address ") + a.ip + '/' +
                     (a.prefix ? QString::number(*a.prefix) : "none");
    for (const QString& gateway : i.gateways)
        lines << QStringLiteral("gateway ") + gateway;
    for (const QString& server : i.dns)
        lines << QStringLiteral("dns ") + server;
    lines << QStringLiteral("dhcpServer ") + i.dhcpServer.value_or(QStringLiteral("none"));
    return lines;
}

QStringList describe(const NetworkSnapshot& snapshot) {
    QStringList lines;
    for (const InterfaceDetails& i : snapshot)
        lines << describe(i);
    return lines;
}

// What the snapshot must say of each connection nmcli reports. The device
// type words are nmcli's; the kinds are those the sweep page reads.
QStringList expectedFrom(const std::vector<NmcliService>& services,
                         const std::map<QString, QString>& shownNames) {
    const std::map<QString, QString> kinds = {
        {"ethernet", "Ethernet"}, {"bridge", "Bridge"}, {"wifi", "IEEE80211"}};
    const bool ipv4Default =
        std::any_of(services.begin(), services.end(), [](const auto& s) { return s.isDefault; });
    NetworkSnapshot expected;
    for (const NmcliService& s : services) {
        InterfaceDetails i;
        i.id = s.device;
        i.name =
            shownNames.count(s.device) ? shownNames.at(s.device) : s.name + " (" + s.device + ')';
        i.kind = kinds.count(s.type) ? kinds.at(s.type) : QStringLiteral("Type unavailable");
        i.up = !s.addresses4.isEmpty() || !s.addresses6.isEmpty();
        i.isDefault = s.isDefault || (!ipv4Default && s.isDefault6);
        // "auto" is DHCP on IPv4, with or without a lease.
        i.mode4 = s.method4 == "auto" ? "dhcp" : s.method4 == "manual" ? "static" : "unknown";
        i.mode6 = s.method6 == "auto" || s.method6 == "dhcp" ? "automatic"
                  : s.method6 == "manual"                    ? "static"
                                                             : "unknown";
        for (const QString& a : s.addresses4 + s.addresses6)
            i.addresses.push_back({a.section('/', 0, 0), a.section('/', 1).toInt()});
        i.gateways = s.gateways;
        i.dns = s.dns;
        i.dhcpServer = s.dhcpServer;
        expected.push_back(i);
    }
    return describe(expected);
}

const InterfaceDetails* find(const NetworkSnapshot& snapshot, const QString& id) {
    const auto it = std::find_if(snapshot.begin(), snapshot.end(),
                                 [&](const InterfaceDetails& i) { return i.id == id; });
    return it == snapshot.end() ? nullptr : &*it;
}

// The bus and NetworkManager hold this namespace: should the test die, they
// must not outlive it.
void endsWithTheTest(QProcess& process) {
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

class RealNetworkManager : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            return;
        // Packages, not kernel features: a missing one fails the test.
        for (const char* program :
             {"NetworkManager", "nmcli", "nm-online", "dnsmasq", "dbus-daemon"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty() &&
                QStandardPaths::findExecutable(QLatin1String(program), {"/usr/sbin", "/sbin"})
                    .isEmpty()) {
                s_failure =
                    QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(program);
                return;
            }
        }
        s_resolvConf = fileBytes(QStringLiteral("/etc/resolv.conf"));
        s_hosts = fileBytes(QStringLiteral("/etc/hosts"));
        s_hostName = hostName();
        s_mounts = testsMounts();
        // The program and nmcli find the bus at its usual socket, as on a desktop.
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        s_dir = new QTemporaryDir;
        s_bus = new QProcess;
        endsWithTheTest(*s_bus);
        s_bus->setStandardErrorFile(s_dir->filePath(QStringLiteral("bus.log")));
        s_bus->start(QStringLiteral("sh"), {script(), QStringLiteral("bus"), s_dir->path()});
        if (!s_bus->waitForReadyRead(10000) ||
            !s_bus->readLine().startsWith("unix:path=/run/dbus/system_bus_socket")) {
            s_failure = QStringLiteral("the private system bus did not start: ") +
                        QString::fromUtf8(fileBytes(s_dir->filePath(QStringLiteral("bus.log"))));
            return;
        }
        s_daemon = new QProcess;
        endsWithTheTest(*s_daemon);
        if (const auto failure = startDaemon())
            s_failure = *failure;
    }

    static void TearDownTestSuite() {
        if (!s_dir)
            return;
        stopDaemon();
        delete s_daemon;
        s_daemon = nullptr;
        s_bus->terminate();
        if (!s_bus->waitForFinished(10000))
            s_bus->kill();
        s_bus->waitForFinished();
        delete s_bus;
        s_bus = nullptr;
        if (!run(QStringLiteral("umount"), {"/run"}).ok)
            run(QStringLiteral("umount"), {"--lazy", "/run"});
        const QString folder = s_dir->path();
        delete s_dir;
        s_dir = nullptr;
        EXPECT_EQ(testsMounts(folder), s_mounts) << "a mount of the test's was left behind";
        EXPECT_EQ(fileBytes(QStringLiteral("/etc/resolv.conf")), s_resolvConf)
            << "this machine's /etc/resolv.conf was changed";
        EXPECT_EQ(fileBytes(QStringLiteral("/etc/hosts")), s_hosts)
            << "this machine's /etc/hosts was changed";
        EXPECT_EQ(hostName(), s_hostName) << "this machine's host name was changed";
    }

    // NetworkManager on the bus, with its start-up done; an error text otherwise.
    static std::optional<QString> startDaemon() {
        const QString log = s_dir->filePath(QStringLiteral("daemon.log"));
        s_daemon->setStandardOutputFile(log, QIODevice::Append);
        s_daemon->setStandardErrorFile(log, QIODevice::Append);
        s_daemon->start(QStringLiteral("sh"), {script(), QStringLiteral("daemon"), s_dir->path()});
        const bool running = test::waitUntil(
            [] {
                return s_daemon->state() == QProcess::Running &&
                       nmcli({"-t", "-f", "RUNNING", "general"}).out.trimmed() ==
                           QStringLiteral("running");
            },
            30000);
        if (!running ||
            !run(QStringLiteral("nm-online"), {"--wait-for-startup", "--quiet", "--timeout", "30"})
                 .ok)
            return QStringLiteral("NetworkManager did not start:\n") +
                   QString::fromUtf8(fileBytes(log));
        return std::nullopt;
    }

    static void stopDaemon() {
        if (!s_daemon || s_daemon->state() == QProcess::NotRunning)
            return;
        s_daemon->terminate();
        if (!s_daemon->waitForFinished(30000))
            s_daemon->kill();
        s_daemon->waitForFinished();
    }

    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
        if (s_failure)
            FAIL() << s_failure->toStdString();
        ASSERT_EQ(s_daemon->state(), QProcess::Running)
            << "a case before left NetworkManager stopped";
        m_before = kernelState();
    }

    // Every case leaves the namespace as it found it: NetworkManager running
    // with no profile, no link or DHCP server of the case's, the same routes.
    void TearDown() override {
        if (!s_dir || s_failure || IsSkipped())
            return;
        window.reset();
        if (s_daemon->state() == QProcess::Running)
            deleteProfiles();
        removeLinks();
        if (s_daemon->state() != QProcess::Running) {
            if (const auto failure = startDaemon())
                ADD_FAILURE() << failure->toStdString();
        }
        EXPECT_TRUE(test::waitUntil([&] { return kernelState() == m_before; }, 10000))
            << "before:\n"
            << m_before.toStdString() << "after:\n"
            << kernelState().toStdString();
        // A profile whose deletion met the daemon busy (just started, or
        // still settling a link going away) is deleted again.
        EXPECT_TRUE(test::waitUntil([] { return deleteProfiles() == 0; }, 10000))
            << "profiles left:\n"
            << nmcli({"-t", "connection", "show"}).out.toStdString();
    }

    // Deletes every profile; how many there were.
    static qsizetype deleteProfiles() {
        const QStringList uuids =
            nmcli({"-t", "-f", "UUID", "connection", "show"}).out.split('\n', Qt::SkipEmptyParts);
        for (const QString& uuid : uuids)
            nmcli({"connection", "delete", "uuid", uuid});
        return uuids.size();
    }

    // Removes the case's links and ends its DHCP server and peer namespace.
    static void removeLinks() {
        const QStringList helpers = {
            QString::fromUtf8(fileBytes(s_dir->filePath("peer.pid"))).trimmed(),
            QString::fromUtf8(fileBytes(s_dir->filePath("dnsmasq.pid"))).trimmed()};
        run(QStringLiteral("sh"), {script(), QStringLiteral("unlink"), s_dir->path()});
        run(QStringLiteral("ip"), {"link", "del", "vxnmbr0"});
        for (const QString& pid : helpers) {
            if (pid.toInt() > 0) {
                EXPECT_TRUE(test::waitUntil([&] { return processGone(pid); }, 10000))
                    << "process " << pid.toStdString() << " still runs";
            }
        }
    }

    // The veth vxnm0 with a DHCP server behind it, and a profile for it.
    void addDhcpConnection(const QString& name) {
        ASSERT_TRUE(
            run(QStringLiteral("sh"), {script(), QStringLiteral("link"), s_dir->path()}).ok);
        const Ran added = nmcli({"connection", "add", "type", "ethernet", "ifname", "vxnm0",
                                 "con-name", name, "ipv4.method", "auto", "ipv6.method", "auto"});
        ASSERT_TRUE(added.ok) << added.err.toStdString();
    }

    // The bridge vxnmbr0 without ports: static addresses and an IPv6 default
    // route, no IPv4 one.
    static Ran addBridgeConnection(const QString& name) {
        return nmcli({"connection",     "add",
                      "type",           "bridge",
                      "ifname",         "vxnmbr0",
                      "con-name",       name,
                      "bridge.stp",     "no",
                      "ipv4.method",    "manual",
                      "ipv4.addresses", "172.20.5.9/24",
                      "ipv4.dns",       "172.20.5.53",
                      "ipv6.method",    "manual",
                      "ipv6.addresses", "fd00:20::9/64",
                      "ipv6.gateway",   "fd00:20::1",
                      "ipv6.dns",       "fd00:20::53"});
    }

    static void up(const QString& name) {
        const Ran activated = nmcli({"--wait", "30", "connection", "up", "id", name});
        ASSERT_TRUE(activated.ok) << activated.err.toStdString();
        // A bridge without ports says it is up before it is activated.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return nmcli({"-g", "GENERAL.STATE", "connection", "show", "id", name})
                           .out.trimmed() == QStringLiteral("activated");
            },
            30000));
    }

    // The program's window, started now, with its first suggestion loaded.
    void startProgram() {
        window = host::MainWindow::load();
        window->resize(1180, 2400);
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return item("homePage") != nullptr; }));
        target = item("homePage")->property("subnetTarget").value<SubnetTargetState*>();
        panel = item("networkPanel")->findChild<NetworkPanelState*>();
        ASSERT_TRUE(target && panel);
        test::await(target->loadTarget());
    }

    QQuickItem* item(const char* name) const {
        return qobject_cast<QQuickItem*>(
            test::AppHarness::findIn(window->contentItem(), QString::fromLatin1(name)));
    }
    QString text(const char* name) const {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString()
                     : QStringLiteral("<missing %1>").arg(name);
    }

    // Refresh local details, with nmcli read just before and just after: a
    // reading counts once both nmcli reports agree, so nothing changed while
    // the program read. Gives nmcli's report.
    std::vector<NmcliService> refreshBesideNmcli() {
        for (int attempt = 0; attempt < 40; ++attempt) {
            const auto before = readNmcli();
            test::await(panel->refreshTask());
            const auto after = readNmcli();
            const auto raw = [](const std::vector<NmcliService>& services) {
                QString all;
                for (const NmcliService& s : services)
                    all += s.raw;
                return all;
            };
            if (before && after && raw(*before) == raw(*after))
                return *after;
            QThread::msleep(250);
        }
        ADD_FAILURE() << "nmcli's report kept changing";
        return {};
    }

    // The snapshot the window's network channel answers, before the app reads it.
    QCborArray hostSnapshot() const {
        MethodChannel channel(&window->view().messenger(), QString(network_channel::name));
        // Shared with the answer, which may come after the wait gave up.
        auto result = std::make_shared<std::optional<MethodResult>>();
        channel.invokeMethod(QStringLiteral("snapshot"), QCborValue(nullptr),
                             [result](const MethodResult& r) { *result = r; });
        EXPECT_TRUE(test::waitUntil([&] { return result->has_value(); }, 10000));
        return *result ? (*result)->value.toArray() : QCborArray();
    }

    void expectSuggestion(const std::optional<QString>& subnet) {
        EXPECT_EQ(text("detectedLine"),
                  subnet ? QStringLiteral("Detected subnet: ") + *subnet : kNothingDetected);
        EXPECT_EQ(text("subnetField"), subnet.value_or(QString()))
            << "the field follows the detection";
        // A detection wider than a /22 is still suggested, with the warning under it.
        const bool tooLarge = subnet && subnet->section(QLatin1Char('/'), 1).toInt() < 22;
        QQuickItem* warning = item("tooLargeLine");
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->isVisible(), tooLarge);
        if (tooLarge) {
            EXPECT_EQ(text("tooLargeLine"), kTooLarge);
        }
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QProcess* s_bus = nullptr;
    static inline QProcess* s_daemon = nullptr;
    static inline std::optional<QString> s_failure;
    static inline QByteArray s_resolvConf, s_hosts;
    static inline QString s_hostName;
    static inline QStringList s_mounts;

    QString m_before;
    std::unique_ptr<host::MainWindow> window;
    SubnetTargetState* target = nullptr;
    NetworkPanelState* panel = nullptr;
};

// Each connection alone, read at the program's start and by a refresh; the
// suggestion without a pick and, where the row picks one, with it.
TEST_F(RealNetworkManager, EachConnectionReadsAsNmcliSaysAndTheSuggestionFollows) {
    const QString markup = QStringLiteral("<b>Lab</b> & <i>DHCP</i>");
    // Markup, then a line separator and a right-to-left override.
    const QString hostile =
        markup + QChar(0x2028) + QStringLiteral("up ") + QChar(0x202E) + QStringLiteral("nwod");
    const struct Row {
        const char* what;
        QString connection;
        bool bridge;
        QString shownName; // the name Your network shows
        std::optional<QString> suggested;
        std::optional<QString> suggestedWhenPicked;
    } rows[] = {
        {"DHCP lease on Ethernet", "Lab DHCP", false, "Lab DHCP (vxnm0)", "10.216.0.0/24",
         "10.216.0.0/24"},
        {"static address on a bridge without ports", "Lab bridge", true, "Lab bridge (vxnmbr0)",
         std::nullopt, "172.20.5.0/24"},
        {"a name with markup", markup, false, markup + " (vxnm0)", "10.216.0.0/24",
         "10.216.0.0/24"},
        {"a name with markup, a line separator and a right-to-left override", hostile, false,
         "vxnm0", "10.216.0.0/24", "10.216.0.0/24"},
    };
    bool noBridge = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString id = row.bridge ? QStringLiteral("vxnmbr0") : QStringLiteral("vxnm0");
        if (row.bridge) {
            // The rows without a bridge still run on a kernel without one.
            if (!kernelMakesBridges()) {
                noBridge = true;
                continue;
            }
            const Ran added = addBridgeConnection(row.connection);
            ASSERT_TRUE(added.ok) << added.err.toStdString();
        } else {
            ASSERT_NO_FATAL_FAILURE(addDhcpConnection(row.connection));
        }
        ASSERT_NO_FATAL_FAILURE(up(row.connection));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        expectSuggestion(row.suggested);

        const std::vector<NmcliService> reported = refreshBesideNmcli();
        ASSERT_EQ(reported.size(), 1u) << "NetworkManager manages only this case's link";
        ASSERT_EQ(reported[0].name, row.connection)
            << "precondition of the case: nmcli reports the profile it added, name unchanged";
        EXPECT_EQ(describe(panel->interfaces()), expectedFrom(reported, {{id, row.shownName}}));
        const InterfaceDetails* shown = find(panel->interfaces(), id);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->name, row.shownName);
        // What the test set up, so that nmcli and the snapshot cannot agree on nothing.
        if (row.bridge) {
            // Its IPv6 default route makes it the default: no IPv4 one is
            // there. Its link-local address aside, which the kernel picks.
            QStringList lines = describe(*shown);
            lines.removeIf([](const QString& line) {
                return line.startsWith(QStringLiteral("address fe80:"));
            });
            EXPECT_EQ(lines, (QStringList{"id vxnmbr0", "name Lab bridge (vxnmbr0)", "kind Bridge",
                                          "up yes", "default yes", "mode4 static", "mode6 static",
                                          "address 172.20.5.9/24", "address fd00:20::9/64",
                                          "gateway fd00:20::1", "dns 172.20.5.53",
                                          "dns fd00:20::53", "dhcpServer none"}));
        } else {
            ASSERT_FALSE(shown->addresses.empty());
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^10\\.216\\.0\\.(5\\d|60)$"))
                            .match(shown->addresses[0].ip)
                            .hasMatch())
                << shown->addresses[0].ip.toStdString();
            EXPECT_EQ(shown->addresses[0].prefix, 24);
            EXPECT_EQ(shown->kind, QStringLiteral("Ethernet"));
            EXPECT_TRUE(shown->isDefault);
            EXPECT_EQ(shown->gateways, QStringList{"10.216.0.1"});
            EXPECT_EQ(shown->dns, (QStringList{"10.216.0.53", "10.216.0.54"}));
            EXPECT_EQ(shown->dhcpServer, QStringLiteral("10.216.0.1"));
            EXPECT_EQ(shown->mode4, QStringLiteral("dhcp"));
            EXPECT_EQ(shown->mode6, QStringLiteral("automatic"));
        }
        // The host hands the name on as NetworkManager has it; the app alone
        // decides what of it is fit to show.
        const QCborArray host = hostSnapshot();
        ASSERT_EQ(host.size(), 1);
        EXPECT_EQ(host.at(0).toMap().value(QStringLiteral("name")).toString(),
                  reported[0].name + " (" + id + ')');
        auto* picker = item("interfacePicker");
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->property("displayText").toString(),
                  row.shownName +
                      (shown->isDefault ? QStringLiteral(" • default route") : QString()))
            << "shown as written, as plain text";
        expectSuggestion(row.suggested);

        panel->choose(int(shown - panel->interfaces().data()));
        expectSuggestion(row.suggestedWhenPicked);

        // Back to the namespace as the row found it.
        window.reset();
        ASSERT_TRUE(nmcli({"connection", "delete", "id", row.connection}).ok);
        removeLinks();
        ASSERT_TRUE(test::waitUntil([&] { return kernelState() == m_before; }, 10000))
            << kernelState().toStdString();
    }
    if (noBridge)
        GTEST_SKIP() << kNoBridge << ": the rows that need one did not run";
}

// Two connections at once: the bridge with the IPv6 default route and the
// DHCP lease with the IPv4 one. The lease's link is the default and the
// suggestion; picking the bridge suggests its subnet.
TEST_F(RealNetworkManager, TheIpv4DefaultIsTheDefaultBesideAnIpv6DefaultOnAnotherLink) {
    if (!kernelMakesBridges())
        GTEST_SKIP() << kNoBridge;
    const Ran added = addBridgeConnection(QStringLiteral("Lab bridge"));
    ASSERT_TRUE(added.ok) << added.err.toStdString();
    ASSERT_NO_FATAL_FAILURE(up(QStringLiteral("Lab bridge")));
    ASSERT_NO_FATAL_FAILURE(addDhcpConnection(QStringLiteral("Lab DHCP")));
    ASSERT_NO_FATAL_FAILURE(up(QStringLiteral("Lab DHCP")));
    ASSERT_TRUE(ipDefaultGateways(QStringLiteral("vxnmbr0")).contains("fd00:20::1"))
        << "precondition of the case: an IPv6 default route through the bridge";
    ASSERT_TRUE(ipDefaultGateways(QStringLiteral("vxnm0")).contains("10.216.0.1"))
        << "precondition of the case: the IPv4 default route through the lease's link";
    ASSERT_NO_FATAL_FAILURE(startProgram());
    expectSuggestion(QStringLiteral("10.216.0.0/24"));

    const std::vector<NmcliService> reported = refreshBesideNmcli();
    ASSERT_EQ(reported.size(), 2u) << "NetworkManager manages only this case's links";
    ASSERT_TRUE(reported[0].device == "vxnm0" && reported[0].isDefault && reported[1].isDefault6)
        << "precondition of the case: NetworkManager gives the IPv4 default to the lease's "
           "connection and the IPv6 one to the bridge's";
    EXPECT_EQ(describe(panel->interfaces()), expectedFrom(reported, {}));
    QStringList order;
    for (const InterfaceDetails& i : panel->interfaces())
        order << i.id + (i.isDefault ? " default" : "");
    EXPECT_EQ(order, (QStringList{"vxnm0 default", "vxnmbr0"}))
        << "in id order; the IPv4 default comes first";
    expectSuggestion(QStringLiteral("10.216.0.0/24"));

    const InterfaceDetails* bridge = find(panel->interfaces(), QStringLiteral("vxnmbr0"));
    ASSERT_NE(bridge, nullptr);
    panel->choose(int(bridge - panel->interfaces().data()));
    expectSuggestion(QStringLiteral("172.20.5.0/24"));
    const InterfaceDetails* lease = find(panel->interfaces(), QStringLiteral("vxnm0"));
    ASSERT_NE(lease, nullptr);
    panel->choose(int(lease - panel->interfaces().data()));
    expectSuggestion(QStringLiteral("10.216.0.0/24"));
}

// "auto" asks for DHCP on IPv4 whether or not a lease came: a veth with no
// DHCP server behind it, activated by its static IPv6 address.
TEST_F(RealNetworkManager, AutoWithoutALeaseIsStillDhcp) {
    ASSERT_TRUE(run(QStringLiteral("ip"),
                    {"link", "add", "vxnm0", "type", "veth", "peer", "name", "vxnolease1"})
                    .ok);
    ASSERT_TRUE(run(QStringLiteral("ip"), {"link", "set", "vxnolease1", "up"}).ok);
    const Ran added = nmcli({"connection", "add", "type", "ethernet", "ifname", "vxnm0", "con-name",
                             "Lab no lease", "ipv4.method", "auto", "ipv4.may-fail", "yes",
                             "ipv6.method", "manual", "ipv6.addresses", "fd00:217::5/64"});
    ASSERT_TRUE(added.ok) << added.err.toStdString();
    ASSERT_NO_FATAL_FAILURE(up(QStringLiteral("Lab no lease")));
    ASSERT_NO_FATAL_FAILURE(startProgram());

    const std::vector<NmcliService> reported = refreshBesideNmcli();
    ASSERT_EQ(reported.size(), 1u) << "NetworkManager manages only this case's link";
    ASSERT_EQ(reported[0].method4, QStringLiteral("auto")) << "precondition of the case";
    ASSERT_TRUE(reported[0].addresses4.isEmpty() && !reported[0].dhcp)
        << "precondition of the case: no lease";
    EXPECT_EQ(describe(panel->interfaces()), expectedFrom(reported, {}));
    const InterfaceDetails* lab = find(panel->interfaces(), QStringLiteral("vxnm0"));
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->mode4, QStringLiteral("dhcp"));
    EXPECT_EQ(lab->mode6, QStringLiteral("static"));
    EXPECT_EQ(lab->dhcpServer, std::nullopt);
    EXPECT_TRUE(lab->up) << "its IPv6 address";
    expectSuggestion(std::nullopt);
}

// The program runs while the user takes the DHCP connection down.
TEST_F(RealNetworkManager, TheDhcpConnectionTakenDownLeavesNothingToShowOrSuggest) {
    ASSERT_NO_FATAL_FAILURE(addDhcpConnection(QStringLiteral("Lab DHCP")));
    ASSERT_NO_FATAL_FAILURE(up(QStringLiteral("Lab DHCP")));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    expectSuggestion(QStringLiteral("10.216.0.0/24"));

    ASSERT_TRUE(nmcli({"--wait", "30", "connection", "down", "id", "Lab DHCP"}).ok);
    const std::vector<NmcliService> reported = refreshBesideNmcli();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(describe(panel->interfaces()), QStringList())
        << "NetworkManager has no active connection";
    EXPECT_TRUE(panel->error().isEmpty());
    expectSuggestion(std::nullopt);
}

// The settings the device runs with count, not its saved profile: a profile
// edited and not reapplied, and a device changed without its profile.
TEST_F(RealNetworkManager, TheMethodsAreThoseTheDeviceRunsWithNotItsProfiles) {
    ASSERT_NO_FATAL_FAILURE(addDhcpConnection(QStringLiteral("Lab DHCP")));
    ASSERT_NO_FATAL_FAILURE(up(QStringLiteral("Lab DHCP")));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(nmcli({"connection", "modify", "id", "Lab DHCP", "ipv4.method", "manual",
                       "ipv4.addresses", "10.216.0.99/24", "ipv6.method", "ignore"})
                    .ok);
    ASSERT_EQ(nmcli({"-g", "ipv4.method", "connection", "show", "id", "Lab DHCP"}).out.trimmed(),
              QStringLiteral("manual"))
        << "precondition of the case: the profile was edited";
    test::await(panel->refreshTask());
    const InterfaceDetails* lab = find(panel->interfaces(), QStringLiteral("vxnm0"));
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->mode4, QStringLiteral("dhcp")) << "the profile says manual; the lease runs on";
    EXPECT_EQ(lab->mode6, QStringLiteral("automatic"));
    EXPECT_EQ(lab->dhcpServer, QStringLiteral("10.216.0.1"));

    // Applied to the device alone: the profile keeps "ignore".
    const Ran changed = nmcli(
        {"device", "modify", "vxnm0", "ipv6.method", "manual", "ipv6.addresses", "fd00:216::5/64"});
    ASSERT_TRUE(changed.ok) << changed.err.toStdString();
    ASSERT_EQ(nmcli({"-g", "ipv6.method", "connection", "show", "id", "Lab DHCP"}).out.trimmed(),
              QStringLiteral("ignore"))
        << "precondition of the case: the device was changed, not its profile";
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::await(panel->refreshTask());
            lab = find(panel->interfaces(), QStringLiteral("vxnm0"));
            return lab && lab->mode6 == QStringLiteral("static") &&
                   std::any_of(lab->addresses.begin(), lab->addresses.end(),
                               [](const LocalAddress& a) { return a.ip == "fd00:216::5"; });
        },
        20000))
        << (lab ? describe(*lab).join(", ").toStdString() : std::string("vxnm0 is gone"));
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->mode4, QStringLiteral("dhcp"));
    expectSuggestion(QStringLiteral("10.216.0.0/24"));
}

// NetworkManager stops while the program runs: it leaves the lease's address
// and route in place, and the kernel backend answers the next refresh.
TEST_F(RealNetworkManager, NetworkManagerStoppedWhileTheProgramRunsLeavesTheReadingToTheKernel) {
    ASSERT_NO_FATAL_FAILURE(addDhcpConnection(QStringLiteral("Lab DHCP")));
    ASSERT_NO_FATAL_FAILURE(up(QStringLiteral("Lab DHCP")));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const std::vector<NmcliService> reported = refreshBesideNmcli();
    EXPECT_EQ(describe(panel->interfaces()), expectedFrom(reported, {}));
    expectSuggestion(QStringLiteral("10.216.0.0/24"));

    stopDaemon();
    test::await(panel->refreshTask());
    host::LinuxNetworkStore kernel;
    const NetworkSnapshot fromKernel =
        parseNetworkSnapshot(QCborValue(host::buildNetworkSnapshot(kernel)));
    EXPECT_EQ(describe(panel->interfaces()), describe(fromKernel));
    const InterfaceDetails* lab = find(panel->interfaces(), QStringLiteral("vxnm0"));
    ASSERT_NE(lab, nullptr);
    // And with ip, so that a fault of the kernel backend does not read the
    // same on both sides.
    QStringList shownAddresses;
    for (const LocalAddress& a : lab->addresses)
        shownAddresses << a.ip + '/' + (a.prefix ? QString::number(*a.prefix) : "none");
    shownAddresses.sort();
    EXPECT_EQ(shownAddresses, ipAddresses(QStringLiteral("vxnm0")));
    QStringList shownGateways = lab->gateways;
    shownGateways.sort();
    EXPECT_EQ(shownGateways, ipDefaultGateways(QStringLiteral("vxnm0")));
    EXPECT_EQ(ipDefaultGateways(QStringLiteral("vxnm0")).value(0), QStringLiteral("10.216.0.1"))
        << "precondition of the case: the lease's default route outlives NetworkManager";
    EXPECT_EQ(lab->name, QStringLiteral("vxnm0 (vxnm0)")) << "the kernel knows no connection names";
    EXPECT_TRUE(lab->isDefault);
    EXPECT_EQ(lab->mode4, QStringLiteral("dhcp")) << "the address has a lease lifetime";
    EXPECT_EQ(lab->dhcpServer, std::nullopt) << "NetworkManager's lease file is its own";
    ASSERT_FALSE(lab->addresses.empty());
    EXPECT_EQ(lab->addresses[0].ip, reported.at(0).addresses4.value(0).section('/', 0, 0));
    EXPECT_NE(find(panel->interfaces(), QStringLiteral("vxnear0")), nullptr)
        << "a link NetworkManager left alone is a service of the kernel's";
    expectSuggestion(QStringLiteral("10.216.0.0/24"));
}

// Another program binds a network namespace while the suite runs and keeps
// it: the suite's end finds its own mounts cleared all the same (a check of
// the whole mount table would count the other program's against it).
TEST_F(RealNetworkManager, ANamespaceAnotherProgramKeepsIsNoMountOfTheTests) {
    const QString bound = s_boundElsewhere->bind();
    ASSERT_FALSE(bound.isEmpty()) << "unshare could not bind a network namespace to a file";
    EXPECT_TRUE(
        fileBytes(QStringLiteral("/proc/self/mountinfo")).contains(QFile::encodeName(bound)))
        << "the namespace is bound here, in the suite's mount namespace";
}

// The program starts while NetworkManager does not run, and reads it once it does.
TEST_F(RealNetworkManager, NetworkManagerStartedAfterTheProgramIsReadOnTheNextRefresh) {
    stopDaemon();
    ASSERT_TRUE(run(QStringLiteral("sh"), {script(), QStringLiteral("link"), s_dir->path()}).ok);
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The kernel's reading: vxnm0 has no address yet; the test network's
    // /16 is the one physical link up, and too large a sweep.
    expectSuggestion(QStringLiteral("10.213.0.0/16"));
    EXPECT_TRUE(target->tooLarge());
    test::await(panel->refreshTask());
    EXPECT_EQ(find(panel->interfaces(), QStringLiteral("vxnm0")), nullptr);

    ASSERT_FALSE(startDaemon().has_value());
    const Ran added = nmcli({"connection", "add", "type", "ethernet", "ifname", "vxnm0", "con-name",
                             "Lab DHCP", "ipv4.method", "auto", "ipv6.method", "auto"});
    ASSERT_TRUE(added.ok) << added.err.toStdString();
    ASSERT_NO_FATAL_FAILURE(up(QStringLiteral("Lab DHCP")));
    const std::vector<NmcliService> reported = refreshBesideNmcli();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(describe(panel->interfaces()), expectedFrom(reported, {}));
    EXPECT_EQ(panel->interfaces().at(0).name, QStringLiteral("Lab DHCP (vxnm0)"));
    expectSuggestion(QStringLiteral("10.216.0.0/24"));
    EXPECT_FALSE(target->tooLarge());
}

} // namespace
