// Ping a Host for real, driven through the home screen in the host's window:
// the system resolver asking a dnsmasq on this namespace's loopback (through
// a private resolv.conf mounted in this mount namespace only), and four
// echoes to 127.0.0.1 through the host's dispatch and echo engine, beside
// iputils ping in the same run. Runs inside tests/system/in_netns.sh.
#include "app_harness.h"
#include "host/desktop/main_window.h"
#include "hostping/host_ping_panel.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <netdb.h>

using namespace vx;

namespace {

// In lower case here, while the first test types it in mixed case with spaces around it, so an
// answer also shows that neither spaces nor letter case matter.
const QString kTestName = QStringLiteral("pinghost.vexalon.test");

// Asks getaddrinfo in the test's own process, without the panel, so a test can first establish
// what the system itself resolves. No hints are passed, so an address of either family counts as
// success.
bool systemResolves(const char* name) {
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name, nullptr, nullptr, &found);
    if (found)
        freeaddrinfo(found);
    return result == 0;
}

class HostPingEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network and mount namespace "
                            "(tests/system/in_netns.sh)";
        const QString dnsmasqPath =
            QStandardPaths::findExecutable(QStringLiteral("dnsmasq"), {"/usr/sbin", "/sbin"});
        ASSERT_FALSE(dnsmasqPath.isEmpty()) << "dnsmasq-base is missing: run scripts/setup";
        ASSERT_TRUE(folder.isValid());

        // The only resolver this namespace knows: dnsmasq on loopback, which
        // holds one record and refuses to forward anything.
        dnsmasq.setProcessChannelMode(QProcess::ForwardedChannels);
        dnsmasq.start(dnsmasqPath,
                      {"--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                       "--bind-interfaces", "--listen-address=127.0.0.1", "--port=53",
                       "--pid-file=", "--user=root", "--local=/test/", "--log-queries",
                       "--log-facility=" + queryLog(), "--host-record=" + kTestName + ",127.0.0.1",
                       "--host-record=" + kTestName + ".sub.test,127.0.0.2"});
        ASSERT_TRUE(dnsmasq.waitForStarted(5000));
        QFile resolvConf(folder.filePath(QStringLiteral("resolv.conf")));
        ASSERT_TRUE(resolvConf.open(QIODevice::WriteOnly));
        // A search list with a high ndots makes a relative query go to the search
        // domain first, so only the absolute name reaches the test's own record.
        resolvConf.write(
            "nameserver 127.0.0.1\nsearch sub.test\noptions ndots:5 timeout:1 attempts:2\n");
        resolvConf.close();
        ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                    {"--bind", resolvConf.fileName(), "/etc/resolv.conf"}),
                  0);
        mounted = true;
        ASSERT_TRUE(test::waitUntil([] { return systemResolves("pinghost.vexalon.test."); }, 5000))
            << "dnsmasq did not answer";

        window = host::MainWindow::load();
        window->resize(1180, 2400);
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return find("hostPingPanel") != nullptr; }));
        state = find("hostPingPanel")->property("panelState").value<HostPingPanelState*>();
        ASSERT_NE(state, nullptr);
        click("panelHeader", find("hostPingPanel"));
    }

    // The window goes first, while its resolver and files are still in place. The mounts go before
    // the temporary folder, which is deleted with the fixture and holds the files mounted over
    // /etc.
    void TearDown() override {
        window.reset();
        if (hostsMounted)
            QProcess::execute(QStringLiteral("umount"), {"/etc/hosts"});
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {"/etc/resolv.conf"});
        if (dnsmasq.state() != QProcess::NotRunning) {
            dnsmasq.terminate();
            dnsmasq.waitForFinished(5000);
        }
    }

    QString queryLog() const { return folder.filePath(QStringLiteral("queries.log")); }
    // The names dnsmasq was asked, from its log of queries.
    QStringList queried() const {
        QFile log(queryLog());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList names;
        static const QRegularExpression query(QStringLiteral("query\\[[A-Z]+\\] (\\S+) from"));
        for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')))
            if (const QRegularExpressionMatch found = query.match(line); found.hasMatch())
                names << found.captured(1);
        return names;
    }
    // This mount namespace's own hosts file.
    void mountHosts(const QByteArray& text) {
        QFile hosts(folder.filePath(QStringLiteral("hosts")));
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write(text);
        hosts.close();
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("mount"), {"--bind", hosts.fileName(), "/etc/hosts"}),
            0);
        hostsMounted = true;
    }

    QObject* find(const char* name, QObject* within = nullptr) const {
        auto* root = within ? qobject_cast<QQuickItem*>(within) : window->contentItem();
        return test::AppHarness::findIn(root, QString::fromLatin1(name));
    }
    QString text(const char* name) const { return find(name)->property("text").toString(); }
    void click(const char* name, QObject* within = nullptr) {
        auto* item = qobject_cast<QQuickItem*>(find(name, within));
        ASSERT_NE(item, nullptr) << name;
        test::clickItem(*window, item);
    }
    void resolve(const QString& typed) {
        test::typeInto(*window, qobject_cast<QQuickItem*>(find("hostField")), typed);
        click("resolveButton");
        // Idle once the hosts file has been read for a name and any lookup is over.
        ASSERT_TRUE(test::waitUntil([&] { return state->idle(); }, 8000));
    }

    QTemporaryDir folder;
    QProcess dnsmasq;
    bool mounted = false;
    bool hostsMounted = false;
    std::unique_ptr<host::MainWindow> window;
    HostPingPanelState* state = nullptr;
};

TEST_F(HostPingEndToEnd, TheSystemResolverAnswersATypedNameAndNothingElse) {
    resolve(QStringLiteral("  PingHost.Vexalon.TEST "));
    EXPECT_EQ(text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
    EXPECT_EQ(text("selectedLine"), QStringLiteral("Selected IP: 127.0.0.1"));

    // This follows a success on purpose: the failed lookup has to replace the earlier status.
    resolve(QStringLiteral("absent.vexalon.test"));
    EXPECT_EQ(text("pingStatus"), QStringLiteral("Resolution unavailable"));
    EXPECT_EQ(text("hostError"),
              QStringLiteral("Resolution failed, timed out, or returned no supported IPv4 "
                             "address. IPv6 is unsupported. Try again or enter an IPv4 address."));
}

TEST_F(HostPingEndToEnd, ANameFromTheHostsFileIsResolvedAndPinged) {
    // One name on two loopback addresses, written in two letter cases.
    mountHosts("127.0.0.1 localhost\n127.0.0.4 nas.vexalon.test\n127.0.0.3 NAS.Vexalon.test\n"
               "127.0.0.6 office office.vexalon.test\n");
    ASSERT_TRUE(systemResolves("nas.vexalon.test")) << "the system reads the test's hosts file";
    ASSERT_FALSE(systemResolves("nas.vexalon.test."))
        << "the system matches the absolute name in the hosts file";

    // An alias, which the system itself matches only without the final dot.
    ASSERT_TRUE(systemResolves("office.vexalon.test"));
    resolve(QStringLiteral("office.vexalon.test"));
    EXPECT_EQ(text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
    EXPECT_EQ(text("selectedLine"), QStringLiteral("Selected IP: 127.0.0.6"));

    resolve(QStringLiteral("Nas.Vexalon.Test"));
    EXPECT_EQ(text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
    EXPECT_EQ(text("hostError"), QString());
    ASSERT_EQ(state->resolved(), (QStringList{"127.0.0.3", "127.0.0.4"}));

    QMetaObject::invokeMethod(find("resolvedBox"), "activated", Q_ARG(int, 0));
    ASSERT_EQ(state->selectedIp(), QStringLiteral("127.0.0.3"));
    click("startPingButton");
    ASSERT_TRUE(state->running());
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }, 15000));
    EXPECT_EQ(text("pingStatus"), QStringLiteral("Complete"));
    EXPECT_EQ(text("completedLine"),
              QStringLiteral("Completed 4 / 4 · Replies 4 · No response 0 · Errors 0"));
    for (const ScanRow& row : state->rows())
        EXPECT_EQ(row.ip(), QStringLiteral("127.0.0.3"));
}

// The names the sweep shows from the hosts file, one label and localhost
// among them, are pinged with no query sent; a one-label name the file does
// not give is refused before any query.
TEST_F(HostPingEndToEnd, AOneLabelNameFromTheHostsFileIsPingedWithNoQuery) {
    mountHosts("127.0.0.1 localhost\n127.0.0.5 nas\n");
    ASSERT_TRUE(systemResolves("nas")) << "the system reads the test's hosts file";

    resolve(QStringLiteral("NAS"));
    EXPECT_EQ(text("hostError"), QString());
    EXPECT_EQ(text("selectedLine"), QStringLiteral("Selected IP: 127.0.0.5"));

    resolve(QStringLiteral("printer"));
    EXPECT_EQ(text("hostError"),
              QStringLiteral("Use a valid fully qualified hostname, without a URL, port or path."));

    resolve(QStringLiteral("localhost"));
    EXPECT_EQ(text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
    EXPECT_EQ(text("selectedLine"), QStringLiteral("Selected IP: 127.0.0.1"));
    click("startPingButton");
    ASSERT_TRUE(state->running());
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }, 15000));
    EXPECT_EQ(text("completedLine"),
              QStringLiteral("Completed 4 / 4 · Replies 4 · No response 0 · Errors 0"));

    // A name the file does not give reaches dnsmasq, which logs queries in
    // order: once it is in the log, so is every query before it.
    resolve(QStringLiteral("later.vexalon.test"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return queried().contains(QStringLiteral("later.vexalon.test")); }, 5000));
    for (const QString& name : queried()) {
        EXPECT_FALSE(name.startsWith(QStringLiteral("nas"), Qt::CaseInsensitive))
            << name.toStdString();
        EXPECT_FALSE(name.startsWith(QStringLiteral("localhost"))) << name.toStdString();
        EXPECT_FALSE(name.startsWith(QStringLiteral("printer"))) << name.toStdString();
    }
}

// Echoes the kernel refuses say why under the summary: the broadcast address
// of this namespace's test network, and a network it has no route to.
TEST_F(HostPingEndToEnd, EchoesThatFailSayTheirCause) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("10.213.255.255"), QStringLiteral("ICMP connect permission denied")},
        {QStringLiteral("10.99.0.1"), QStringLiteral("Network unreachable")},
    };
    for (const auto& [address, cause] : cases) {
        SCOPED_TRACE(address.toStdString());
        resolve(address);
        ASSERT_TRUE(state->canStart());
        click("startPingButton");
        ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }, 15000));
        EXPECT_EQ(text("completedLine"),
                  QStringLiteral("Completed 4 / 4 · Replies 0 · No response 0 · Errors 4"));
        EXPECT_TRUE(text("lossLine").startsWith(QStringLiteral("Packet loss: Unavailable ")));
        const QObject* line = find("pingErrorLine");
        ASSERT_NE(line, nullptr);
        const QString failed = QStringLiteral("Some echoes failed: ") + cause + '.';
        EXPECT_EQ(line->property("text").toString(), failed);
        EXPECT_TRUE(line->property("visible").toBool());
        EXPECT_TRUE(text("pingOutcome").endsWith(failed)) << "spoken with the outcome";
    }
}

TEST_F(HostPingEndToEnd, FourEchoesToLoopbackMatchIputilsPing) {
    resolve(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(state->canStart());
    click("startPingButton");
    ASSERT_TRUE(state->running());
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }, 15000));

    EXPECT_EQ(text("pingStatus"), QStringLiteral("Complete"));
    EXPECT_EQ(text("completedLine"),
              QStringLiteral("Completed 4 / 4 · Replies 4 · No response 0 · Errors 0"));
    EXPECT_TRUE(text("lossLine").startsWith(QStringLiteral("Packet loss: 0.0% ")));
    const PingStats ours(state->rows());
    // Fatal on purpose: the figures below are dereferenced, and they need replies with times
    // behind them.
    ASSERT_EQ(ours.times().size(), 4u) << "every reply carries its time";
    EXPECT_LE(*ours.min(), *ours.avg());
    EXPECT_LE(*ours.avg(), *ours.max());
    EXPECT_GT(*ours.min(), 0.0);

    QProcess ping;
    ping.start(QStringLiteral("ping"), {"-n", "-c", "4", "127.0.0.1"});
    ASSERT_TRUE(ping.waitForFinished(15000));
    const QString report = QString::fromLocal8Bit(ping.readAllStandardOutput());
    ASSERT_EQ(ping.exitCode(), 0) << report.toStdString();
    // Matches the summary ping prints: from "= 0.030/0.041/0.055/0.009 ms" it takes 0.030, 0.041
    // and 0.055 as minimum, average and maximum. The last slash requires a fourth figure to
    // follow, which is not captured.
    const QRegularExpressionMatch figures =
        QRegularExpression(QStringLiteral("= ([0-9.]+)/([0-9.]+)/([0-9.]+)/")).match(report);
    ASSERT_TRUE(figures.hasMatch()) << report.toStdString();
    const double peerMin = figures.captured(1).toDouble();
    const double peerAvg = figures.captured(2).toDouble();
    const double peerMax = figures.captured(3).toDouble();
    std::printf("round trip min/avg/max: ours %.3f/%.3f/%.3f ms, ping %.3f/%.3f/%.3f ms\n",
                *ours.min(), *ours.avg(), *ours.max(), peerMin, peerAvg, peerMax);
    // Both time one echo on loopback from send to reply; the host's engine
    // runs on a worker thread, so it may add scheduling, never a whole millisecond.
    EXPECT_LT(std::abs(*ours.avg() - peerAvg), 1.0);
    // One-sided, unlike the average: a faster maximum is fine. With a ping maximum of 0.060 ms,
    // ours must stay below 1.060 ms.
    EXPECT_LT(*ours.max(), peerMax + 1.0);
}

} // namespace
